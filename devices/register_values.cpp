/*
 * Looks ports up by linear search; with_level only computes, so its result must go through
 * remember to count next time.
 */
#include "register_values.h"

namespace {

// Where port's value is kept, or count when it is not.
std::size_t find(const register_values& known, std::uint16_t port) {
    std::size_t i = 0;
    while (i < known.count && known.ports[i] != port) {
        ++i;
    }
    return i;
}

} // namespace

void remember(register_values& known, std::uint16_t port, std::uint8_t value) {
    const std::size_t i = find(known, port);
    if (i < known.count) {
        known.values[i] = value;
    } else if (known.count < MAX_REGISTERS) {
        known.ports[known.count] = port;
        known.values[known.count++] = value;
    }
}

std::uint8_t with_level(const register_values& known, std::uint16_t port, std::uint8_t mask,
                        std::uint32_t level) {
    const std::size_t i = find(known, port);
    // A port not kept counts as 0, so its other bits come out dark.
    const std::uint8_t now = i < known.count ? known.values[i] : 0;
    // With 0x05 held and mask 0x06, level 3 gives 0x07 and level 0 gives 0x01.
    return static_cast<std::uint8_t>(level > 0 ? now | mask : now & ~mask);
}
