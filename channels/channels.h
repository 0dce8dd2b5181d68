// Light channels: the LEDs on the parallel port's lines, the left and right
// pair, the register writes, and the configuration file zor.cfg.
#pragma once

#include "cycles.h" // lit_eyes
#include "platform.h"

#include <cstdint>

// The registers are DATA_PORT and CONTROL_PORT (platform.h); the control
// register is written without inversion.

// One LED (or group of LEDs), lit by writing mask's low byte to port.
struct light_channel {
    std::int16_t port;
    std::int16_t mask;
    bool operator==(const light_channel&) const = default;
};

// One channel for each eye; left flashes first when alternating.
struct channel_pair {
    light_channel left;
    light_channel right;
    bool operator==(const channel_pair&) const = default;
};

// Monoscopic mode: both eyes on all eight data lines.
constexpr channel_pair DEFAULT_PAIR = {{DATA_PORT, 0xFF}, {DATA_PORT, 0xFF}};

constexpr const char* CONFIG_FILE_NAME = "zor.cfg";

// Every write replaces the whole register.
void all_off();
void all_on();
void channel_on(const light_channel& channel);
void channel_off(const light_channel& channel);
void pair_on(const channel_pair& pair);
void pair_off(const channel_pair& pair);

// Changes the pair from lit to now: both eyes together with pair_on and
// pair_off; otherwise the eyes going dark first, then those coming on, each
// register written with every eye that stays lit on it.
void pair_change(const channel_pair& pair, lit_eyes lit, lit_eyes now);

// Each eye's level on a device that dims by itself (platform.h's
// dimming_steps), 0 dark; UNKNOWN_LEVEL for an eye whose level is not known,
// which a change writes whatever it becomes.
constexpr std::uint32_t UNKNOWN_LEVEL = 0xFFFF'FFFF;
struct eye_levels {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    bool operator==(const eye_levels&) const = default;
};

// Changes the pair's levels from was to now with port_write_level: each
// group of bits whose level changes (an eye's own bits, and the bits both
// eyes share, at the higher of their levels) once, groups going to one level
// on one register in one write, those that fall before those that rise.
void pair_level_change(const channel_pair& pair, eye_levels was, eye_levels now);

// Writes zor.cfg for pair and says so on the console. On failure says why
// instead, leaves any old file as it was, and gives false.
bool save_channels(const channel_pair& pair);

// Prints the configuration line and fills pair from zor.cfg; leaves it as it
// was (the defaults) when there is no file.
void load_channels(channel_pair& pair);
