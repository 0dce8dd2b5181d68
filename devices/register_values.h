// The value last written to each register, for a device without dimming of
// its own: there a level write becomes a port write of the whole register,
// its bits lit at any level above 0 (or dark at 0), the others as they were.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t MAX_REGISTERS = 8; // the programs write 2 to 4

struct register_values {
    std::uint16_t ports[MAX_REGISTERS]{};
    std::uint8_t values[MAX_REGISTERS]{};
    std::size_t count = 0;
};

// Keeps value as what port holds (past MAX_REGISTERS, a new port is forgotten).
void remember(register_values& known, std::uint16_t port, std::uint8_t value);

// What port holds with the bits of mask lit at level (dark at 0).
std::uint8_t with_level(const register_values& known, std::uint16_t port, std::uint8_t mask,
                        std::uint32_t level);
