// The sound as a session's statements change it: what a step's sound, carrier,
// volume and noise statements say, the generator's to make. A plain record,
// so that the session reader and the sound each use it without the other.
#pragma once

enum class sound_kind {
    binaural,   // left ear the carrier, right ear the carrier plus the flash frequency
    isochronic, // the carrier while an eye is lit, in that eye's ear
};

enum class noise_kind { off, white, pink, brown };

constexpr float MIN_SOUND_CARRIER_HZ = 50;
constexpr float MAX_SOUND_CARRIER_HZ = 1000;
constexpr float MAX_SOUND_PERCENT = 100;
constexpr float MIN_SOUND_GLIDE_S = 0.020f;

// The sound as a session's statements change it from a step's start on: each
// part only where its flag is set. Every change glides (MIN_SOUND_GLIDE_S at
// least), so that none clicks.
struct sound_change {
    bool kind_set = false;
    bool tones = true; // false: sound off, the tones silent (the noise goes on)
    sound_kind kind = sound_kind::binaural;
    bool carrier_set = false;
    float carrier_hz = 200;
    float carrier_over_s = 0; // glides there over this much session time
    bool volume_set = false;
    float volume_percent = 30;
    float volume_over_s = 0;
    bool noise_set = false;
    noise_kind noise = noise_kind::off;
    float noise_percent = 0; // of full level
    // The listener's + and - keys: the level of everything up or down by this
    // many dB, at once (not from the end of the run under way).
    float gain_step_db = 0;
    bool any() const {
        return kind_set || carrier_set || volume_set || noise_set || gain_step_db != 0;
    }
    bool operator==(const sound_change&) const = default;
};
