/*
 * Decides whether a write outside the data register deserves a note, words it and remembers it, so
 * that call note_due first and other_write_note only when it gives true.
 */
#include "other_writes.h"

#include "device.h"

bool note_due(const other_writes& seen, std::uint16_t address, std::uint8_t value) {
    if (address == CONTROL_PORT) {
        return value != 0 && !seen.control_noted;
    }
    for (std::size_t i = 0; i < seen.noted_count; ++i) {
        if (seen.noted[i] == address) {
            return false;
        }
    }
    return seen.noted_count < MAX_NOTED_ADDRESSES;
}

std::string other_write_note(other_writes& seen, std::string_view device, std::string_view item,
                             std::uint16_t address) {
    if (address == CONTROL_PORT) {
        seen.control_noted = true;
        return "pulsarion: " + std::string(device) +
               " has no control register; writes to 0x037a are dropped. Only the listed " +
               std::string(item) + "s light, as data bits 0, 1, ... (0x0378).\n";
    }
    // There is no bounds check here: note_due has given true, which means that noted_count is
    // still below MAX_NOTED_ADDRESSES.
    seen.noted[seen.noted_count++] = address;
    return "pulsarion: " + hex_address(address) + " is not a register of " + std::string(device) +
           "; writes to it are dropped (0x0378 is its data register, one bit for each listed " +
           std::string(item) + ").\n";
}

void silence(other_writes& seen) {
    seen.control_noted = true;
    // A full count makes note_due false for any address but the control register, which the flag
    // covers; the entries themselves need no filling.
    seen.noted_count = MAX_NOTED_ADDRESSES;
}
