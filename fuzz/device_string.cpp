// Device strings on any bytes. An accepted string names a device whose
// canonical writing reads back into the same device and writes the same
// again; a chip's lines or channels are one to eight distinct numbers, a PWM
// chip is the kernel's name for one or a path, and a port's base is an I/O
// address. A refused string gives a message and leaves the choice
// as it was.
#include "device.h"
#include "fuzz_check.h"

#include <algorithm>
#include <string>

namespace {

bool same_device(const device_choice& a, const device_choice& b) {
    if (a.what != b.what) {
        return false;
    }
    if (a.what == device_choice::kind::parport) {
        return a.parport.how == b.parport.how && a.parport.name == b.parport.name &&
               a.parport.base == b.parport.base;
    }
    if (a.what == device_choice::kind::pwm) {
        return a.pwm.chip == b.pwm.chip &&
               std::equal(a.pwm.channels, a.pwm.channels + a.pwm.channel_count, b.pwm.channels,
                          b.pwm.channels + b.pwm.channel_count);
    }
    return a.gpio.chip == b.gpio.chip && std::equal(a.gpio.lines, a.gpio.lines + a.gpio.line_count,
                                                    b.gpio.lines, b.gpio.lines + b.gpio.line_count);
}

// One to eight distinct numbers, each at most 0xffff.
bool distinct_numbers(const unsigned* numbers, std::size_t count) {
    if (count < 1 || count > 8) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (numbers[i] > 0xFFFF || std::count(numbers, numbers + i, numbers[i]) != 0) {
            return false;
        }
    }
    return true;
}

// A choice that no string makes, to see that a refusal leaves it alone.
device_choice untouched() {
    device_choice choice;
    choice.what = device_choice::kind::gpio;
    choice.gpio.chip = "untouched";
    choice.gpio.line_count = 1;
    return choice;
}

} // namespace

namespace {

void check_sensor(const std::string& text) {
    device_choice sensor = untouched();
    std::string problem;
    if (!parse_sensor(text, sensor.gpio, problem)) {
        FUZZ_CHECK(!problem.empty());
        FUZZ_CHECK(same_device(sensor, untouched()));
        return;
    }
    FUZZ_CHECK(sensor.gpio.line_count >= 1 && sensor.gpio.line_count <= MAX_SENSOR_LINES);
    device_choice device = untouched();
    FUZZ_CHECK(parse_device(text, device, problem));
    FUZZ_CHECK(same_device(device, sensor));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_sensor(text);
    device_choice choice = untouched();
    std::string problem;
    if (!parse_device(text, choice, problem)) {
        FUZZ_CHECK(!problem.empty());
        FUZZ_CHECK(same_device(choice, untouched()));
        return 0;
    }
    if (choice.what == device_choice::kind::gpio) {
        FUZZ_CHECK(!choice.gpio.chip.empty());
        FUZZ_CHECK(distinct_numbers(choice.gpio.lines, choice.gpio.line_count));
    } else if (choice.what == device_choice::kind::pwm) {
        const std::string& chip = choice.pwm.chip;
        const bool kernel_name = chip.starts_with("pwmchip") && chip.size() > 7 &&
                                 chip.find_first_not_of("0123456789", 7) == std::string::npos;
        FUZZ_CHECK(kernel_name || chip.find('/') != std::string::npos);
        FUZZ_CHECK(pwm_chip_dir(choice.pwm) == (kernel_name ? "/sys/class/pwm/" + chip : chip));
        FUZZ_CHECK(distinct_numbers(choice.pwm.channels, choice.pwm.channel_count));
    } else if (choice.parport.how == parport_choice::by::base) {
        FUZZ_CHECK(choice.parport.base >= 1 && choice.parport.base <= 0xFFFF);
    } else if (choice.parport.how == parport_choice::by::name) {
        FUZZ_CHECK(!choice.parport.name.empty());
    }

    const std::string name = device_name(choice);
    device_choice again = untouched();
    std::string again_problem;
    FUZZ_CHECK(parse_device(name, again, again_problem));
    FUZZ_CHECK(same_device(again, choice));
    FUZZ_CHECK(device_name(again) == name);
    return 0;
}
