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

// The sound as a session's statements set it, each setting gliding.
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

struct generator {
    sound_kind kind = sound_kind::binaural;
    long double carrier_hz = 200;
    long double amplitude = 0;            // full level, in sample units
    std::uint64_t sample = 0;             // samples made so far
    long double origin_ns = 0;            // time of sample 0
    double carrier_phase = 0;             // in cycles
    double presence = 0;                  // of the last sample: 0 silent .. 1 full
    double left_gate = 0, right_gate = 0; // how far each ear's pulse is up
    std::size_t cursor = 0;               // the run the last sample fell in
    ramp_place ramp;                      // in the run at cursor, when it ramps
    // Until the schedule's first sound mark the sound is the settings' alone,
    // sample for sample; from then on the session's.
    bool follows_session = false;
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
