#include "configurator.h"
#include "console.h"
#include "platform.h"

#include <string>

namespace configurator {

namespace {

// The first character of the next line; an empty line, or the end of input,
// answers no.
char read_answer() {
    std::string line;
    if (!read_line(line) || line.empty()) {
        return 'n';
    }
    return line[0];
}

} // namespace

std::optional<light_channel> probe_wire() {
    char answer = 'n';

    // Each step turns off the highest data line still on: bit b is pin b + 2.
    print_text("\nChecking DATA port:\n");
    int value = 0xFF;
    int pin = 10;
    while (answer != 'y' && value > 0) {
        --pin;
        value /= 2;
        port_write(DATA_PORT, static_cast<std::uint8_t>(value));
        print("Turned off pin %d, did your LED go off? ", pin);
        answer = read_answer();
    }
    if (answer == 'y') {
        return light_channel{DATA_PORT, static_cast<std::int16_t>(1 << (pin - 2))};
    }

    print_text("\nChecking CONTROL port:\n");
    value = 0x1F;
    int bit = 5;
    while (answer != 'y' && value > 0) {
        --bit;
        value /= 2;
        port_write(CONTROL_PORT, static_cast<std::uint8_t>(value));
        print("Turned off pin %d, did your LED go off? ", CONTROL_PIN_TABLE[bit]);
        answer = read_answer();
    }
    if (answer == 'y') {
        return light_channel{CONTROL_PORT, static_cast<std::int16_t>(1 << bit)};
    }

    print_text("\nThis can't happen. Does this program have access to the parallel port?!\n");
    return std::nullopt;
}

} // namespace configurator
