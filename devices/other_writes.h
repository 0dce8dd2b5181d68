// What a device with a data register alone (GPIO lines, PWM channels) does
// with writes to any other address. It has no control register (0x37A):
// writes of 0 to it are dropped silently, and the first one that would light
// a control line is noted once. Any other address is never written and is
// noted once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t MAX_NOTED_ADDRESSES = 8; // more go unnoted

struct other_writes {
    bool control_noted = false;
    std::uint16_t noted[MAX_NOTED_ADDRESSES]{};
    std::size_t noted_count = 0;
};

// Whether a write of value to address, which is not the data register, is
// due a note (cheap, for the writes of every flash edge).
bool note_due(const other_writes& seen, std::uint16_t address, std::uint8_t value);

// The note for such a write, which is then noted. device is the device's
// name, item what carries one data bit ("line", "channel").
std::string other_write_note(other_writes& seen, std::string_view device, std::string_view item,
                             std::uint16_t address);

// No more notes: the program is ending.
void silence(other_writes& seen);
