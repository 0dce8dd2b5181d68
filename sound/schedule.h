// The light's schedule as the sound follows it: the runs announced, in
// nanoseconds on some clock, with the fades between them.
#pragma once

#include "announcements.h"

#include <cstdint>
#include <vector>

namespace sound {

constexpr long double FADE_IN_S = 2.0L;    // sound starting after silence
constexpr long double FADE_OUT_S = 0.050L; // the light resting
constexpr long double NS_PER_S = 1e9L;

// One strobe run as the light will do it: cycles of 2 * half_period_us, each
// eye lit lit_us from the start of its half (both together, or the left eye
// in the first half and the right in the second), from start_ns. A ramp's
// cycles follow its walk instead.
struct scheduled_run {
    std::int64_t start_ns;
    std::int32_t half_period_us;
    bool alternating;
    std::uint32_t cycles;
    std::int32_t next_half_period_us; // what is expected to follow; 0: a rest
    bool next_alternating;
    std::int32_t lit_us;
    bool ramps;
    ramp_walk ramp;
    float duty_percent;
    std::uint64_t length_us; // to its end (0: cycles * 2 * half_period_us)
    // When the fade-in that the run's sound is part of began (or would have,
    // had it started from silence): full level FADE_IN_S after it.
    std::int64_t fade_from_ns;
    // Its first cycle began phase_us before it; what follows is expected to
    // begin next_phase_us into its own.
    std::int32_t phase_us = 0;
    std::int32_t next_phase_us = 0;
    // The light's shape through each cycle and the right eye's lag beyond
    // its style's, in degrees; and those of what is expected to follow.
    wave_shape wave = wave_shape::square;
    float phase_degrees = 0;
    wave_shape next_wave = wave_shape::square;
    float next_phase_degrees = 0;
};

std::int64_t end_ns(const scheduled_run& run);

// A change of the sound from start_ns on.
struct sound_mark {
    std::int64_t start_ns;
    sound_change change;
};

// What the light will do, in order of time. After the last run the light
// either rests (nothing follows: the sound fades out) or, while it is not
// known yet, is taken to do what the last run said would follow it.
struct schedule {
    std::vector<scheduled_run> runs;
    bool resting = true;            // no run follows the last one
    std::vector<sound_mark> sounds; // the sound's changes, in order of time
};

// Adds a run starting at now_ns. A run that begins within a moment of the end
// of the last one continues it: the light's edges count from that end. A run
// on the light's grid starts where the grid has it.
void add_run(schedule& plan, std::int64_t now_ns, const light_run& run);
// How far up the sound is, 0 to 1, at t_ns during run, and after it (when the
// light rests): up over FADE_IN_S, down over FADE_OUT_S.
long double level_during(const scheduled_run& run, long double t_ns);
long double level_after(const scheduled_run& run, long double t_ns);

// The sound changes from now_ns on; straight after a run, from its end (a
// step of the gain: at now_ns, even during a run).
void change_sound(schedule& plan, std::int64_t now_ns, const sound_change& change);

// The last run ended after cycles_done cycles (Esc).
void cut_last_run(schedule& plan, std::uint32_t cycles_done);
// Nothing follows the last run.
void rest(schedule& plan);

// Brings copy up to plan, of which it is an earlier copy. The light only adds
// runs and changes the last, so the runs before copy's last stay as they are
// and only the rest is copied.
void catch_up(schedule& copy, const schedule& plan);

} // namespace sound
