#include "configurator.h"
#include "console.h"
#include "platform.h"

#include <span>
#include <string>

namespace configurator {

namespace {

// One register the probe turns off line by line, highest bit first: each
// step halves the working value and writes it whole, so that the step for
// bit b leaves bits below b lit.
struct probe_phase {
    const char* heading;
    std::int16_t port;
    std::span<const int> pins; // the connector pin of each bit, all lit at the start
};

constexpr int DATA_PINS[] = {2, 3, 4, 5, 6, 7, 8, 9};

constexpr probe_phase PHASES[] = {
    {"\nChecking DATA port:\n", DATA_PORT, DATA_PINS},
    {"\nChecking CONTROL port:\n", CONTROL_PORT, CONTROL_PIN_TABLE},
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
        const auto lines = static_cast<int>(phase.pins.size());
        int value = (1 << lines) - 1;
        for (int bit = lines - 1; bit >= 0; --bit) {
            value /= 2; // bit is now off
            port_write(static_cast<std::uint16_t>(phase.port), static_cast<std::uint8_t>(value));
            print("Turned off pin %d, did your LED go off? ",
                  phase.pins[static_cast<std::size_t>(bit)]);
            if (read_answer() == 'y') {
                return light_channel{phase.port, static_cast<std::int16_t>(1 << bit)};
            }
        }
    }
    print_text("\nThis can't happen. Does this program have access to the parallel port?!\n");
    return std::nullopt;
}

} // namespace configurator
