// What the seam says of sound: the settings it starts with, and the light's
// runs announced to it. Plain records, so that the seam can name them and
// every room can use them without the seam.
#pragma once

#include <cstdint>
#include <string>

enum class sound_kind {
    binaural,   // left ear the carrier, right ear the carrier plus the flash frequency
    isochronic, // the carrier while an eye is lit, in that eye's ear
};

struct sound_settings {
    sound_kind kind = sound_kind::binaural;
    float carrier_hz = 200;
    int volume_percent = 30;
    std::string device = "default"; // the output device, where the platform has a choice
};

// What the light is about to do, announced by the strobe engine just before it
// does it, so that the sound is made from the light's plan and not after it.
struct light_run {
    std::int16_t half_period_ms; // time lit, and time dark
    bool alternating;            // left eye lit, then right; else both together
    std::uint32_t cycles;        // of 2 * half_period_ms each
    // What the light is expected to do at once after the run: flash with this
    // half-period (0: nothing, it rests) in this style.
    std::int16_t next_half_period_ms;
    bool next_alternating;
};
