// The generator: turns the light's schedule into 16-bit stereo samples.
//
// It is pure: it knows nothing of devices or clocks. It is given the schedule
// (what the light does and when, in nanoseconds on some clock) and the time of
// each sample on that same clock.
#pragma once

#include "announcements.h"
#include "noise.h"
#include "schedule.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sound {

constexpr int RATE = 48000;            // samples per second, per ear
constexpr int CHANNELS = 2;            // left ear, right ear: interleaved
constexpr long double EDGE_S = 0.005L; // an isochronic pulse's rise and fall

// Where the sound is in a ramp's walk: the cycle it is in and the one before.
struct ramp_place {
    std::size_t run = static_cast<std::size_t>(-1); // the run walked
    ramp_walk walk;                                 // past the cycle from_us starts
    std::uint64_t from_us = 0;                      // the cycle's start, into the ramp
    std::int32_t half_us = 0;
    std::uint64_t before_from_us = 0; // the cycle before it (half 0: none)
    std::int32_t before_half_us = 0;
};

// A setting on its way from one value to the next: from `from` at start_ns
// in a straight line to `to` over_ns later.
struct glide {
    double from = 0;
    double to = 0;
    long double start_ns = 0;
    long double over_ns = 1;
    double at(long double t_ns) const;
};

// The sound as a session's statements set it, each setting gliding. Without
// statements, the settings' sound: steady glides from the sound settings.
struct session_sound {
    std::size_t marks = 0;  // the schedule's sound marks taken so far
    glide carrier_hz;       // the tones' carrier
    glide volume_percent;   // the tones' level
    glide binaural;         // 1 binaural, 0 isochronic, between: both
    glide tones;            // 1 on, 0 off
    glide noise_percent[3]; // white, pink, brown, under the tones
    glide gain;             // of everything, by the listener's keys
    float gain_db = 0;
    noise_source noises[3];
};

// What the light does through one cycle, as the sound follows it: a cycle of
// a run, of what the last run said would follow it, or of the dark after a
// run (the cycle goes on counting, for the beat of the fade-out).
struct light_cycle {
    bool counting = false;     // false: before the first run, nothing to follow
    bool in_run = false;       // lit by the cycle's pulses; else dark
    std::int64_t start_ns = 0; // the cycle's start
    std::int32_t half_us = 1;
    std::int32_t lit_us = 1; // each eye, from the start of its lit time (square)
    // Where the right eye's lit time begins in the cycle (0 with the left,
    // half_us alternating), and the shape of each eye's pulse.
    std::int32_t right_from_us = 0;
    wave_shape wave = wave_shape::square;
    // The fade: in a run up from fade_from_ns over FADE_IN_S; in the dark
    // down from level_at_end at end_ns over FADE_OUT_S.
    std::int64_t fade_from_ns = 0;
    std::int64_t end_ns = 0;
    double level_at_end = 0;
    bool operator==(const light_cycle&) const = default;
};

// A setting along a stretch: value + k * step at the stretch's sample k.
struct line {
    double value = 0;
    double step = 0;
    double at(double k) const { return value + k * step; }
};

// The samples from one change to the next: a cycle of the light, cut where a
// sound mark, a glide or another run begins or ends. Every setting is a
// straight line along it, worked out once at its first sample, so that a
// sample costs a few additions, two table sines and the noise.
struct stretch {
    light_cycle light;
    std::uint64_t first = 0; // the sample it starts at
    std::uint64_t end = 0;   // the first sample past it
    double x0_ns = 0;        // how far into the cycle its first sample lies
    line level;              // the fade's level, 0 to 1 (clamped)
    line carrier_step;       // the carrier's phase step, in cycles per sample
    line binaural, volume, tones, gain;
    line noise[3]; // each noise's level, in sample units
    // The schedule as it was when the stretch was laid out: a change to it
    // lays the stretch out again (and keeps it when the light stays the same).
    std::size_t runs = 0;
    std::size_t sounds = 0;
    bool resting = true;
    std::uint32_t last_cycles = 0;
    std::uint64_t last_length_us = 0;
};

struct generator {
    std::uint64_t sample = 0;             // samples made so far
    long double origin_ns = 0;            // time of sample 0
    double carrier_phase = 0;             // in cycles
    double beat_phase = 0;                // the right ear's, binaural
    double presence = 0;                  // of the last sample: 0 silent .. 1 full
    double left_gate = 0, right_gate = 0; // how far each ear's pulse is up
    bool gates_idle = false;              // not followed while only binaural is heard
    std::size_t cursor = 0;               // the run the last sample fell in
    ramp_place ramp;                      // in the run at cursor, when it ramps
    bool laid_out = false;                // whether the stretch holds
    stretch now;                          // the stretch the next sample is in
    session_sound session;
};

generator make_generator(const sound_settings& settings);

// The time of the next sample, on the schedule's clock.
long double next_sample_ns(const generator& gen);
// Sets the time of the next sample (the output's clock drifts from the
// schedule's); the following samples are 1/RATE s apart.
void retime(generator& gen, long double next_ns);

// Whether a noise was heard in the last sample or is yet to be.
bool noise_heard(const generator& gen);

// Makes out.size() / 2 stereo frames, left first.
void render(generator& gen, const schedule& plan, std::span<std::int16_t> out);

// Moves the generator on by frames frames without making them: the sound
// changes they pass are taken, the tones' phases are where the samples would
// have left them (the carrier's integral over the time passed), the light's
// fades and pulses are where the plan has them at the end. The noises go on
// from where they were, so they differ from what the samples would have made.
void skip(generator& gen, const schedule& plan, std::uint64_t frames);

// The runs and sound changes that the samples made so far have left behind
// are dropped from plan, which the generator follows alone, so that a
// schedule rendered as it grows stays small: the run the last sample fell
// in, the last change taken and what comes after them are kept.
void forget_passed(generator& gen, schedule& plan);

} // namespace sound
