#include "configurator.h"
#include "console.h"
#include "platform.h"

#include <string>

namespace configurator {

namespace {

// One register the probe turns off line by line, highest bit first: each
// step halves the working value and writes it whole, so that the step for
// bit b leaves bits below b lit.
struct probe_phase {
    const char* heading;
    std::int16_t port;
    int lines;   // bits 0 to lines - 1, all lit at the start of the phase
    int pins[8]; // the connector pin announced for each bit
};

constexpr probe_phase PHASES[] = {
    {"\nChecking DATA port:\n", DATA_PORT, 8, {2, 3, 4, 5, 6, 7, 8, 9}},
    {"\nChecking CONTROL port:\n",
     CONTROL_PORT,
     5,
     {CONTROL_PIN_TABLE[0], CONTROL_PIN_TABLE[1], CONTROL_PIN_TABLE[2], CONTROL_PIN_TABLE[3],
      CONTROL_PIN_TABLE[4]}},
};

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
    for (const probe_phase& phase : PHASES) {
        print_text(phase.heading);
        int value = (1 << phase.lines) - 1;
        for (int bit = phase.lines - 1; bit >= 0; --bit) {
            value /= 2; // bit is now off
            port_write(static_cast<std::uint16_t>(phase.port), static_cast<std::uint8_t>(value));
            print("Turned off pin %d, did your LED go off? ", phase.pins[bit]);
            if (read_answer() == 'y') {
                return light_channel{phase.port, static_cast<std::int16_t>(1 << bit)};
            }
        }
    }
    print_text("\nThis can't happen. Does this program have access to the parallel port?!\n");
    return std::nullopt;
}

} // namespace configurator
