// Sound in step with the light: the light's schedule, the generator that turns
// it into stereo samples, and the WAV file the simulator writes.
//
// The generator is pure: it knows nothing of devices or clocks. It is given
// the schedule (what the light does and when, in nanoseconds on some clock)
// and the time of each sample on that same clock, and gives 16-bit stereo.
#pragma once

#include "platform.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace sound {

constexpr int RATE = 48000;                // samples per second, per ear
constexpr int CHANNELS = 2;                // left ear, right ear: interleaved
constexpr long double EDGE_S = 0.005L;     // an isochronic pulse's rise and fall
constexpr long double FADE_IN_S = 2.0L;    // sound starting after silence
constexpr long double FADE_OUT_S = 0.050L; // the light resting
constexpr long double NS_PER_S = 1e9L;

// One strobe run as the light will do it: lit for half_period_ms, dark for as
// long (alternating: the left eye lit, then the right), cycles times over,
// from start_ns.
struct scheduled_run {
    std::int64_t start_ns;
    std::int16_t half_period_ms;
    bool alternating;
    std::uint32_t cycles;
    std::int16_t next_half_period_ms; // what is expected to follow; 0: a rest
    bool next_alternating;
    // When the fade-in that the run's sound is part of began (or would have,
    // had it started from silence): full level FADE_IN_S after it.
    std::int64_t fade_from_ns;
};

std::int64_t end_ns(const scheduled_run& run);

// What the light will do, in order of time. After the last run the light
// either rests (nothing follows: the sound fades out) or, while it is not
// known yet, is taken to do what the last run said would follow it.
struct schedule {
    std::vector<scheduled_run> runs;
    bool resting = true; // no run follows the last one
};

// Adds a run starting at now_ns. A run that begins within a moment of the end
// of the last one continues it: the light's edges count from that end.
void add_run(schedule& plan, std::int64_t now_ns, const light_run& run);
// How far up the sound is, 0 to 1, at t_ns during run, and after it (when the
// light rests): up over FADE_IN_S, down over FADE_OUT_S.
long double level_during(const scheduled_run& run, long double t_ns);
long double level_after(const scheduled_run& run, long double t_ns);

// The last run ended after cycles_done cycles (Esc).
void cut_last_run(schedule& plan, std::uint32_t cycles_done);
// Nothing follows the last run.
void rest(schedule& plan);

// Brings copy up to plan, of which it is an earlier copy. The light only adds
// runs and changes the last, so the runs before copy's last stay as they are
// and only the rest is copied.
void catch_up(schedule& copy, const schedule& plan);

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
};

generator make_generator(const sound_settings& settings);

// The time of the next sample, on the schedule's clock.
long double next_sample_ns(const generator& gen);
// Sets the time of the next sample (the output's clock drifts from the
// schedule's); the following samples are 1/RATE s apart.
void retime(generator& gen, long double next_ns);

// Makes out.size() / 2 stereo frames, left first.
void render(generator& gen, const schedule& plan, std::span<std::int16_t> out);

// A WAV header for frames stereo 16-bit frames at RATE.
std::vector<char> wav_header(std::uint64_t frames);

// Renders the whole schedule from time 0 into a WAV stream: frames frames,
// sample n at n / RATE seconds.
void write_wav(std::ostream& out, const sound_settings& settings, const schedule& plan,
               std::uint64_t frames);

} // namespace sound
