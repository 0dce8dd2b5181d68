#include "device.h"

#include "text.h"

#include <cstdio>
#include <optional>

namespace {

constexpr unsigned long MAX_BASE = 0xFFFF;   // the I/O address space
constexpr unsigned long MAX_OFFSET = 0xFFFF; // a chip has fewer lines than that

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
    base = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) {
            problem = quoted(digits) + " after parport:0x is not a hexadecimal number";
            return false;
        }
        base = base * 16 + static_cast<unsigned long>(d);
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
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        choice.how = parport_choice::by::base;
        return parse_base(rest.substr(2), choice.base, problem);
    }
    choice.how = parport_choice::by::name;
    choice.name = rest;
    return true;
}

bool parse_lines(std::string_view text, gpio_choice& choice, std::string& problem) {
    choice.line_count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (item.empty()) {
            problem = "the line list " + quoted(text) + " has an empty entry";
            return false;
        }
        if (!all_digits(item)) {
            problem = "line " + quoted(item) + " is not a line offset (a number)";
            return false;
        }
        const std::optional<std::uint64_t> offset = bounded_whole(item, MAX_OFFSET);
        if (!offset) {
            problem = "line " + std::string(item) + " is beyond 65535";
            return false;
        }
        if (choice.line_count == MAX_GPIO_LINES) {
            problem = "more than 8 lines are listed (one for each data bit)";
            return false;
        }
        for (std::size_t i = 0; i < choice.line_count; ++i) {
            if (choice.lines[i] == *offset) {
                problem = "line " + std::to_string(*offset) + " is listed twice";
                return false;
            }
        }
        choice.lines[choice.line_count++] = static_cast<unsigned>(*offset);
        if (comma == std::string_view::npos) {
            return true;
        }
        start = comma + 1;
    }
}

bool parse_gpio(std::string_view rest, gpio_choice& choice, std::string& problem) {
    // A label may hold colons: the lines follow the last one.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        problem = "gpio: needs a chip and its lines, such as gpio:gpiochip0:17,27";
        return false;
    }
    if (colon == 0) {
        problem = "gpio: needs a chip (a name such as gpiochip0, a path, number or label) "
                  "before the lines";
        return false;
    }
    if (colon + 1 == rest.size()) {
        problem = "gpio:" + std::string(rest) +
                  " needs the line offsets after the chip, such as gpio:" + std::string(rest) +
                  "17,27";
        return false;
    }
    choice.chip = rest.substr(0, colon);
    return parse_lines(rest.substr(colon + 1), choice, problem);
}

} // namespace

std::string hex_address(unsigned long address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04lx", address);
    return text;
}

std::string line_list(const gpio_choice& choice) {
    std::string text;
    for (std::size_t i = 0; i < choice.line_count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(choice.lines[i]);
    }
    return text;
}

bool parse_device(std::string_view text, device_choice& choice, std::string& problem) {
    device_choice read;
    bool good = false;
    if (text == "parport") {
        good = true;
    } else if (text.starts_with("parport:")) {
        good = parse_parport(text.substr(8), read.parport, problem);
    } else if (text.starts_with("gpio:")) {
        read.what = device_choice::kind::gpio;
        good = parse_gpio(text.substr(5), read.gpio, problem);
    } else {
        problem = "unknown device " + quoted(text) +
                  " (parport, parport:NAME, parport:0xBASE or gpio:CHIP:LINES)";
    }
    if (good) {
        choice = std::move(read);
    }
    return good;
}

bool parse_sensor(std::string_view text, gpio_choice& choice, std::string& problem) {
    gpio_choice read;
    if (!text.starts_with("gpio:")) {
        problem = "a light sensor is named gpio:CHIP:LINE[,LINE] (its GPIO input lines, such as "
                  "gpio:gpiochip0:22,23), not " +
                  quoted(text);
        return false;
    }
    if (!parse_gpio(text.substr(5), read, problem)) {
        return false;
    }
    if (read.line_count > MAX_SENSOR_LINES) {
        problem = "a light sensor has one line for each eye, at most two, not " +
                  std::to_string(read.line_count);
        return false;
    }
    choice = std::move(read);
    return true;
}

std::string sensor_clash(const device_choice& device, const gpio_choice& sensor) {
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
    if (choice.what == device_choice::kind::gpio) {
        return "gpio:" + choice.gpio.chip + ":" + line_list(choice.gpio);
    }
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

const char* const DEVICE_USAGE =
    "DEVICE, else the variable PULSARION_DEVICE, names what lights the LEDs:\n"
    "  parport               the parallel port at 0x378, else the first one (default)\n"
    "  parport:NAME          the parallel port of that name: parport:parport1\n"
    "  parport:0xBASE        the parallel port at that base address: parport:0xecd8\n"
    "  gpio:CHIP:LINES       GPIO lines for data bits 0, 1, ... in that order, on a\n"
    "                        chip named by name, path, number or label:\n"
    "                        gpio:gpiochip0:17,27 (bit 0 on line 17, bit 1 on 27)\n"
    "Whatever the device, 0x378 in zor.cfg names its data register and 0x37A its\n"
    "control register.\n";
