// What the seam says of sound: the settings it starts with, and the light's
// runs announced to it. Plain records, so that the seam can name them and
// every room can use them without the seam.
#pragma once

#include "light_timing.h"
#include "sound_change.h"

#include <cstdint>
#include <string>

constexpr float VOLUME_KEY_DB = 3;    // one press of + or -
constexpr float LOWEST_GAIN_DB = -30; // the keys' range about the set level
constexpr float HIGHEST_GAIN_DB = 12; // (never above full scale)

struct sound_settings {
    sound_kind kind = sound_kind::binaural;
    float carrier_hz = 200;
    int volume_percent = 30;
    std::string device = "default"; // the output device, where the platform has a choice
};

// What the light is about to do, announced by the strobe engine just before it
// does it, so that the sound is made from the light's plan and not after it.
struct light_run {
    std::int32_t half_period_us; // half of each cycle; a ramp's first
    bool alternating;            // left eye lit, then right; else both together
    std::uint32_t cycles;        // of 2 * half_period_us each, but in a ramp
    // What the light is expected to do at once after the run: flash with this
    // half-period (0: nothing, it rests) in this style.
    std::int32_t next_half_period_us;
    bool next_alternating;
    // How long each eye is lit from the start of its half (0: the whole half).
    std::int32_t lit_us = 0;
    // A ramp: each cycle's half-period from the walk (ramp.at_us 0), each eye
    // lit duty_percent of it; the run lasts length_us. ramp.timing and
    // duty_percent are also what a run that follows is expected to keep.
    bool ramps = false;
    ramp_walk ramp{};
    float duty_percent = 50;
    std::uint64_t length_us = 0; // to its end (0: cycles * 2 * half_period_us)
    // The exact timing: how far into its first cycle the run begins (the
    // light's phase carried from the run before), and how far into its first
    // cycle what follows is expected to begin.
    std::int32_t phase_us = 0;
    std::int32_t next_phase_us = 0;
    // On the light's grid (the exact timing), when the run starts on the
    // monotonic clock (monotonic_us), however late it is announced; 0: now.
    std::uint64_t grid_start_us = 0;
    // The luminance's shape through each cycle, and how many degrees the
    // right eye lags beyond its style's (0 simultaneous, 180 alternating);
    // and what follows is expected to keep.
    wave_shape wave = wave_shape::square;
    float phase_degrees = 0;
    wave_shape next_wave = wave_shape::square;
    float next_phase_degrees = 0;
};
