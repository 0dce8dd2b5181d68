// A session's runs: each step becomes runs of the light (strobe runs, a slip's
// 0.1 Hz runs, a ramp, a rest), planned one at a time as a walk through the
// session, so that no consumer holds more than the run it is at.
#pragma once

#include "light_timing.h"
#include "session.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plan {

constexpr float SLIP_STEP_HZ = 0.1f; // a slip's change from one run to the next

// Styles: 'S' or 's' both eyes together, 'A' or 'a' one after the other.
inline bool is_alternating(char style) { return style == 'A' || style == 'a'; }
inline bool is_simultaneous(char style) { return style == 'S' || style == 's'; }

// The brightness over session time, in percent: `from` until start_us, then
// a straight line to `to` over over_us, then `to`.
struct brightness_glide {
    float from = 100;
    float to = 100;
    std::int64_t start_us = 0;
    std::int64_t over_us = 0;
    float at(std::int64_t session_us) const;
    // Full (100 %) all the way from one time to another.
    bool full(std::int64_t from_us, std::int64_t to_us) const;
};

// What a run's cycles look like beyond their frequency.
struct light_shape {
    float duty = 50;                   // percent of each cycle an eye is lit (square)
    std::int32_t pwm_period_us = 1000; // of the PWM below full brightness, and a wave's step
    brightness_glide brightness{};
    wave_shape wave = wave_shape::square;
    float phase = 0;      // degrees the right eye lags beyond its style's
    float carrier_hz = 0; // of a device that dims by itself; 0: its own
};

enum class run_kind { flash, ramp, rest };

// One run of the light as the engine makes it: a strobe run, a ramp or a rest.
struct planned_run {
    float frequency; // asked for (a ramp's first); the light flashes at flash_hz()
    float seconds;
    char style;
    std::uint32_t cycles; // a strobe run's each 2 * half_us long
    run_kind kind = run_kind::flash;
    float to_hz = 0; // a ramp's last
    flash_timing clock = flash_timing::classic;
    std::int32_t half_us = 0; // of each cycle; a ramp's first
    light_shape shape{};
    std::int64_t start_us = 0;  // in the session's time, as planned
    std::int64_t length_us = 0; // to the end of its last cycle; exact: its written time
    // The exact timing: how far into its first cycle the run begins, the
    // light's phase carried on from the run before (0 after the dark).
    std::int32_t phase_us = 0;
    std::uint64_t length_ms() const { return static_cast<std::uint64_t>(length_us) / 1000; }
    float flash_hz() const { return ::flash_hz(half_us, clock); }
    ramp_walk walk() const; // a ramp's cycles
    bool flashes() const { return kind != run_kind::rest && cycles > 0; }
    // Whether a device that dims by itself makes the run with levels (a wave,
    // or a brightness below 100 % somewhere in it) rather than lit and dark
    // bits.
    bool dims() const {
        return shape.wave != wave_shape::square ||
               !shape.brightness.full(start_us, start_us + length_us);
    }
};

// What the light is expected to do right after a run: go on as it (unless a
// caller knows better), rest, or flash at a frequency in a style. It goes
// with the run's announcement, so that the sound can follow the light from
// one run to the next, and fade after the last, on time.
struct light_after {
    enum { same, rest, run } what = same;
    float frequency = 0; // for run
    char style = 0;      // for run
    flash_timing timing = flash_timing::classic;
    std::int32_t phase_us = 0;            // for run: how far into its first cycle it begins
    wave_shape wave = wave_shape::square; // for run
    float phase_degrees = 0;              // for run: the right eye's lag beyond its style's
};

// A strobe run of seconds at frequency, its style, timing and shape, from
// the session's time start_us.
planned_run plan_run(float frequency, float seconds, char style, flash_timing timing,
                     const light_shape& shape = {}, std::int64_t start_us = 0);

// How many cycles of 2 * half_us a strobe run of seconds makes: the run ends
// only between cycles, once it has lasted its time.
std::uint32_t run_cycles(float seconds, std::int32_t half_us);

// A slip's number of 0.1 Hz steps: its span times ten, to the nearest whole
// number (halves up). It makes one run more than that.
std::int16_t slip_step_count(float from, float to);

// Where the planning of a session has got to: its timing, the session's time
// so far, and the brightness in effect. The exact timing keeps each run to
// its written time (the session's nominal time so far, rounded to the
// microsecond, is where the next run starts) and carries the light's phase
// from one run to the next: the last run ended phase_us into a cycle of
// phase_cycle_us (0: on a cycle's start, or dark).
struct plan_place {
    flash_timing timing = flash_timing::classic;
    std::int64_t at_us = 0;
    brightness_glide brightness{};
    long double nominal_s = 0;
    std::int64_t phase_us = 0;
    std::int64_t phase_cycle_us = 0;
};

// The runs of one step, one at a time: a strobe run; a slip's runs from its
// first frequency to its last, each as long as the slip's time divided by its
// step count; a ramp; a rest. Each run starts where the last one ended, and
// place moves past it.
struct step_walk {
    step_walk(const session_step& step, plan_place& place);
    // The next run of the step; false after its last.
    bool next(planned_run& run);
    std::size_t runs() const; // how many the step makes in all

  private:
    const session_step* step_;
    plan_place* place_;
    light_shape shape_;
    std::int32_t made_ = 0;
    std::int16_t slip_steps_ = 0;
    float slip_segment_ = 0;
    long double exact_segment_s_ = 0; // a slip's run in the exact timing: its share
    float slip_at_ = 0;               // the next run's frequency
};

// A whole session's runs, one at a time, each with the step it belongs to
// and what follows it at once. It looks one run ahead, and holds no more.
struct session_walk {
    explicit session_walk(const session_program& program);
    explicit session_walk(const session_program&& program) = delete; // it keeps a reference
    session_walk(const session_walk&) = delete;
    session_walk& operator=(const session_walk&) = delete;

    // The next run; false after the session's last.
    bool next(planned_run& run);
    std::size_t step() const { return step_; }        // of the run last given, from 0
    bool step_begins() const { return step_begins_; } // that run is its step's first
    bool step_ends() const { return !ahead_ || ahead_step_ != step_; } // and its last
    // What follows the run last given: the next run (a rest, or a run at its
    // frequency and style), or a rest after the session's last.
    light_after after() const;
    // The runs left of the step of the run last given are passed over (Esc
    // ended the step); the session's time goes on past them as planned.
    void skip_step();

  private:
    bool advance(); // the run after ahead_run_ into it; false at the end
    const session_program* program_;
    plan_place place_;
    std::size_t walking_ = 0; // the step of the walk below
    std::optional<step_walk> walk_;
    bool ahead_ = false;
    planned_run ahead_run_{};
    std::size_t ahead_step_ = 0;
    std::size_t step_ = 0;
    bool step_begins_ = false;
    bool given_ = false;
};

} // namespace plan
