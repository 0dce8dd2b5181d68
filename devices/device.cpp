/*
 * Turns the text that names an output device or a light sensor into a choice, and a choice back
 * into text. parse_device goes by the prefix: parse_parport reads a port, while gpio and pwm share
 * parse_chip_numbers, steered by a chip_form with their words and rules. parse_sensor takes the
 * same GPIO path, and sensor_clash then compares its lines with the device's. A parser that fails
 * returns false with a message in problem. parse_device and parse_sensor read into a local choice
 * and hand it over only when the whole text was good, so on failure the caller's keeps its old
 * value.
 */
#include "device.h"

#include "text.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>

namespace {

constexpr unsigned long MAX_BASE = 0xFFFF;   // the I/O address space
constexpr unsigned long MAX_OFFSET = 0xFFFF; // a chip has fewer lines than that

// Takes either case and gives -1 for anything but a hexadecimal digit, so 'e' and 'E' are both 14.
int hex_digit(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parse_base(std::string_view digits, unsigned long& base, std::string& problem) {
    if (digits.empty()) {
        problem = "parport:0x needs the port's base address in hexadecimal, such as 0xecd8";
        return false;
    }
    // Each digit shifts the value by one hexadecimal place: ecd8 goes 14, 236, 3789, 60632. A
    // failure can leave base half read, which parse_device drops with its local choice.
    base = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) {
            problem = quoted(digits) + " after parport:0x is not a hexadecimal number";
            return false;
        }
        base = base * 16 + static_cast<unsigned long>(d);
        // Checked after each digit and not at the end, so the value never grows past 0xFFFFF and a
        // very long number cannot overflow. Leading zeros do no harm.
        if (base > MAX_BASE) {
            problem = "base address 0x" + std::string(digits) + " is beyond 0xffff";
            return false;
        }
    }
    if (base == 0) {
        problem = "base address 0 names no port";
        return false;
    }
    return true;
}

bool parse_parport(std::string_view rest, parport_choice& choice, std::string& problem) {
    if (rest.empty()) {
        problem = "parport: needs a port name (parport:parport0) or base address "
                  "(parport:0x378) after the colon";
        return false;
    }
    // The 0x decides first, so a port whose name begins with 0x cannot be chosen by name.
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        choice.how = parport_choice::by::base;
        return parse_base(rest.substr(2), choice.base, problem);
    }
    choice.how = parport_choice::by::name;
    choice.name = rest;
    return true;
}

// A device of a chip and numbers after it (gpio:CHIP:LINES,
// pwm:CHIP:CHANNELS), in the words of its messages.
struct chip_form {
    const char* prefix;  // "gpio:"
    const char* whole;   // the message for a form without a chip and numbers
    const char* no_chip; // the message for a form without a chip
    const char* item;    // "line"
    const char* number;  // what an item must be: "a line offset (a number)"
    const char* numbers; // what follows the chip: "the line offsets"
    const char* example; // "17,27"
    bool class_chip;     // the chip must be pwmchipN or a path
};

// The values go by position and nearly all are strings, so two that are swapped still compile and
// show only in the messages. Keep the order of chip_form's fields, here and in PWM_FORM.
constexpr chip_form GPIO_FORM{
    "gpio:",
    "gpio: needs a chip and its lines, such as gpio:gpiochip0:17,27",
    "gpio: needs a chip (a name such as gpiochip0, a path, number or label) before the lines",
    "line",
    "a line offset (a number)",
    "the line offsets",
    "17,27",
    false};
constexpr chip_form PWM_FORM{
    "pwm:",
    "pwm: needs a chip and its channels, such as pwm:pwmchip0:0,1",
    "pwm: needs a chip (pwmchipN, or the path to a chip's directory) before the channels",
    "channel",
    "a channel number",
    "the channel numbers",
    "0,1",
    true};

// Reads "17,27" into numbers (one for each data bit at most, all distinct).
bool parse_numbers(std::string_view text, const chip_form& form, std::span<unsigned> numbers,
                   std::size_t& count, std::string& problem) {
    const std::string item_name = form.item;
    count = 0;
    // For "17,27" the first comma is at 2, which gives "17" and start 3; no further comma is
    // found, so "27" is the last item and count ends at 2.
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // Also catches a comma at the end: after "17," start equals the text's size, where substr
        // gives an empty item and does not throw.
        if (item.empty()) {
            problem = "the " + item_name + " list " + quoted(text) + " has an empty entry";
            return false;
        }
        if (!all_digits(item)) {
            problem = item_name + " " + quoted(item) + " is not " + form.number;
            return false;
        }
        const std::optional<std::uint64_t> number = bounded_whole(item, MAX_OFFSET);
        if (!number) {
            // The message spells out MAX_OFFSET; change the two together.
            problem = item_name + " " + std::string(item) + " is beyond 65535";
            return false;
        }
        // Must come before the store below, which has no bounds check of its own.
        if (count == numbers.size()) {
            problem = "more than " + std::to_string(numbers.size()) + " " + item_name +
                      "s are listed (one for each data bit)";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (numbers[i] == *number) {
                problem = item_name + " " + std::to_string(*number) + " is listed twice";
                return false;
            }
        }
        // The place in the list is the data bit: the first number serves bit 0, the next bit 1.
        numbers[count++] = static_cast<unsigned>(*number);
        if (comma == std::string_view::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// pwmchip followed by its number, as the kernel names its chips.
bool is_chip_name(std::string_view name) {
    // 7 is the length of "pwmchip". The prefix is tested first, as substr(7) throws on a shorter
    // name.
    return name.starts_with("pwmchip") && all_digits(name.substr(7));
}

// The chip and the numbers after its last colon (a chip's name, label or
// path may hold colons).
bool parse_chip_numbers(std::string_view rest, const chip_form& form, std::string& chip,
                        std::span<unsigned> numbers, std::size_t& count, std::string& problem) {
    // "a:b:17" gives the chip "a:b" and the list "17". Without a list, "a:b" is read as the chip
    // "a", and the message is then about "b" not being a number.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        problem = form.whole;
        return false;
    }
    if (colon == 0) {
        problem = form.no_chip;
        return false;
    }
    const std::string_view name = rest.substr(0, colon);
    // pwm_chip_dir takes whatever is not pwmchipN as a path, so a bare name without a slash is
    // refused here.
    if (form.class_chip && !is_chip_name(name) && name.find('/') == std::string_view::npos) {
        problem = "the PWM chip " + quoted(name) +
                  " is neither pwmchipN (under /sys/class/pwm) nor a path to a chip's directory";
        return false;
    }
    if (colon + 1 == rest.size()) {
        // rest still ends in its colon, so adding the example makes a full name: gpio:gpiochip0:
        // becomes gpio:gpiochip0:17,27.
        problem = form.prefix + std::string(rest) + " needs " + form.numbers +
                  " after the chip, such as " + form.prefix + std::string(rest) + form.example;
        return false;
    }
    chip = name;
    return parse_numbers(rest.substr(colon + 1), form, numbers, count, problem);
}

} // namespace

std::string hex_address(unsigned long address) {
    // Pads to four digits, so 0x378 becomes 0x0378, which parse_base reads back to the same value.
    // 24 bytes hold the 0x, the 16 digits of a 64-bit address and the final null.
    char text[24];
    std::snprintf(text, sizeof text, "0x%04lx", address);
    return text;
}

namespace {

// The reverse of parse_numbers: the order is kept, since it assigns the data bits. A count of 0
// gives an empty text.
std::string number_list(const unsigned* numbers, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(numbers[i]);
    }
    return text;
}

} // namespace

std::string line_list(const gpio_choice& choice) {
    return number_list(choice.lines, choice.line_count);
}

std::string channel_list(const pwm_choice& choice) {
    return number_list(choice.channels, choice.channel_count);
}

std::string pwm_chip_dir(const pwm_choice& choice) {
    // pwmchip0 becomes PWM_CLASS_DIR/pwmchip0; anything else is already a path and is used as it
    // stands.
    return is_chip_name(choice.chip) ? std::string(PWM_CLASS_DIR) + "/" + choice.chip : choice.chip;
}

bool parse_device(std::string_view text, device_choice& choice, std::string& problem) {
    device_choice read;
    bool good = false;
    if (text == "parport") {
        // Nothing is set for a parallel port, neither here nor for its kind below, so a freshly
        // made device_choice has to stand for any parallel port.
        good = true;
    } else if (text == NO_DEVICE) {
        read.what = device_choice::kind::sim;
        good = true;
    } else if (text.starts_with("parport:")) {
        // The number cut off is the length of the prefix with its colon: 8 here, then 5 and 4. A
        // new prefix needs its own.
        good = parse_parport(text.substr(8), read.parport, problem);
    } else if (text.starts_with("gpio:")) {
        read.what = device_choice::kind::gpio;
        good = parse_chip_numbers(text.substr(5), GPIO_FORM, read.gpio.chip, read.gpio.lines,
                                  read.gpio.line_count, problem);
    } else if (text.starts_with("pwm:")) {
        read.what = device_choice::kind::pwm;
        good = parse_chip_numbers(text.substr(4), PWM_FORM, read.pwm.chip, read.pwm.channels,
                                  read.pwm.channel_count, problem);
    } else {
        problem = "unknown device " + quoted(text) +
                  " (parport, parport:NAME, parport:0xBASE, gpio:CHIP:LINES, "
                  "pwm:CHIP:CHANNELS or sim)";
    }
    if (good) {
        choice = std::move(read);
    }
    return good;
}

std::string device_name(const gpio_choice& choice) {
    return "gpio:" + choice.chip + ":" + line_list(choice);
}

std::string device_name(const pwm_choice& choice) {
    return "pwm:" + choice.chip + ":" + channel_list(choice);
}

// The system may report a refusal as either: EACCES mostly for file modes, EPERM for a missing
// privilege.
bool is_permission(int error) { return error == EACCES || error == EPERM; }

bool parse_sensor(std::string_view text, gpio_choice& choice, std::string& problem) {
    gpio_choice read;
    if (!text.starts_with("gpio:")) {
        problem = "a light sensor is named gpio:CHIP:LINE[,LINE] (its GPIO input lines, such as "
                  "gpio:gpiochip0:22,23), not " +
                  quoted(text);
        return false;
    }
    if (!parse_chip_numbers(text.substr(5), GPIO_FORM, read.chip, read.lines, read.line_count,
                            problem)) {
        return false;
    }
    // parse_numbers limits the list only to the size of the lines array, which serves the data
    // bits, so the sensor's own limit is applied here. The message says "two" in words and has to
    // follow MAX_SENSOR_LINES.
    if (read.line_count > MAX_SENSOR_LINES) {
        problem = "a light sensor has one line for each eye, at most two, not " +
                  std::to_string(read.line_count);
        return false;
    }
    choice = std::move(read);
    return true;
}

std::string sensor_clash(const device_choice& device, const gpio_choice& sensor) {
    // An empty text means no clash. Only a GPIO device has lines that a sensor could share.
    if (device.what != device_choice::kind::gpio || device.gpio.chip != sensor.chip) {
        return "";
    }
    for (std::size_t i = 0; i < sensor.line_count; ++i) {
        for (std::size_t j = 0; j < device.gpio.line_count; ++j) {
            if (sensor.lines[i] == device.gpio.lines[j]) {
                return "line " + std::to_string(sensor.lines[i]) + " of " + sensor.chip +
                       " lights the LEDs (the device " + device_name(device) + ")";
            }
        }
    }
    return "";
}

std::string device_name(const device_choice& choice) {
    if (choice.what == device_choice::kind::sim) {
        return NO_DEVICE;
    }
    if (choice.what == device_choice::kind::gpio) {
        return device_name(choice.gpio);
    }
    if (choice.what == device_choice::kind::pwm) {
        return device_name(choice.pwm);
    }
    // Only a parallel port gets this far. by::any leaves the switch for the plain "parport"; the
    // other two give a name that parse_device reads back to the same choice.
    switch (choice.parport.how) {
    case parport_choice::by::name:
        return "parport:" + choice.parport.name;
    case parport_choice::by::base:
        return "parport:" + hex_address(choice.parport.base);
    case parport_choice::by::any:
        break;
    }
    return "parport";
}

// Lists the forms that parse_device accepts, so a form added or changed there has to be changed
// here and in its "unknown device" message too.
const char* const DEVICE_USAGE =
    "DEVICE, else the variable PULSARION_DEVICE, names what lights the LEDs:\n"
    "  parport               the parallel port at 0x378, else the first one (default)\n"
    "  parport:NAME          the parallel port of that name: parport:parport1\n"
    "  parport:0xBASE        the parallel port at that base address: parport:0xecd8\n"
    "  gpio:CHIP:LINES       GPIO lines for data bits 0, 1, ... in that order, on a\n"
    "                        chip named by name, path, number or label:\n"
    "                        gpio:gpiochip0:17,27 (bit 0 on line 17, bit 1 on 27)\n"
    "  pwm:CHIP:CHANNELS     PWM channels for data bits 0, 1, ... in that order, on a\n"
    "                        chip named pwmchipN (of /sys/class/pwm) or by its path:\n"
    "                        pwm:pwmchip0:0,1 (bit 0 on channel 0, bit 1 on 1)\n"
    "  sim                   no device: the light's engine and timing as for real,\n"
    "                        its writes going nowhere (a rehearsal without LEDs)\n"
    "Whatever the device, 0x378 in zor.cfg names its data register and 0x37A its\n"
    "control register.\n";
