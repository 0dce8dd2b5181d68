// A run's cycles and each cycle's edges: which eyes are lit from when, as the
// engine writes them.
#pragma once

#include "walk.h"

#include <cstdint>
#include <vector>

// Which eyes of the pair are lit.
struct lit_eyes {
    bool left = false;
    bool right = false;
    bool operator==(const lit_eyes&) const = default;
};

namespace plan {

// One cycle as the engine lights it, from its start (0) to its end (2 *
// half_us). The left eye's lit time begins with the cycle, the right eye's
// right_from_us into it (half_us alternating, or where a phase puts it), so
// that the right eye's lit time may run on into the next cycle: carried_us of
// it are left at this cycle's start, begun carried_since_us before it.
struct cycle_plan {
    std::int32_t half_us = 0;
    std::int32_t lit_us = 0; // each eye's lit time; a wave's is the whole cycle
    std::int32_t right_from_us = 0;
    std::int32_t carried_us = 0;
    std::int32_t carried_since_us = 0;
    bool last = false; // the run ends with this cycle, all dark
    std::int32_t pwm_period_us = 1000;
    brightness_glide brightness{};
    wave_shape wave = wave_shape::square;
    // A device that dims by itself: the steps of its levels, and the eyes
    // are given levels (no PWM edges for a brightness). 0: bits lit or dark.
    std::uint32_t level_steps = 0;
    std::int64_t session_us = 0; // the cycle's start in the session's time
    // The part of the cycle the run lights: from from_us to until_us. The
    // exact timing's first cycle may begin within it (the phase carried on)
    // and its last end within it (a run lasts its written time); otherwise
    // the whole cycle.
    std::int64_t from_us = 0;
    std::int64_t until_us = 0;
    std::int64_t length_us() const { return 2 * std::int64_t{half_us}; }
};

// Which eyes are lit from at_us on, and on a device that dims by itself at
// what level (in its steps; 0 without levels).
struct light_edge {
    std::int64_t at_us;
    lit_eyes lit;
    std::uint32_t left_level = 0;
    std::uint32_t right_level = 0;
    bool operator==(const light_edge&) const = default;
};

// The pair through one cycle: the state at 0, then each change, up to and
// including its end (where a wave's light goes on into the next cycle, up to
// just before it). Below full brightness each lit time of a square wave is
// filled with PWM periods from its lit edge, each lit for the brightness at
// its start, the last cut at the dark edge; with levels it is one level, the
// brightness at its lit edge. A sine or triangle fills the whole cycle with
// PWM periods from each eye's lit edge, each lit for the wave's mean over it
// times the brightness at its start (with levels: at that level), the last
// one of a cycle as long as is left of it; lit from its start, every other
// period up to its end instead, so that two periods' lit parts meet.
void cycle_edges(const cycle_plan& cycle, std::vector<light_edge>& edges);

// A wave's mean over a part of its cycle, from `from` to `to` (shares of the
// cycle, 0 <= from < to <= 1), from 0 to 1; a square wave's lit time is 1.
long double wave_mean(wave_shape wave, long double from, long double to);

// A run's cycles one after the other: a strobe run's all alike, a ramp's each
// at its walk's next half-period. With level_steps (a device that dims by
// itself, dims() of the run) the cycles give the eyes levels.
struct cycle_walk {
    explicit cycle_walk(const planned_run& run, std::uint32_t level_steps = 0);
    // The cycle given last; at first the run's first (half_us 0 or less: it
    // has none).
    const cycle_plan& current() const { return cycle_; }
    // The cycle after the current one, which is the run's done-th; half_us 0
    // or less when the walk has none. Laid out like the one before
    // (same_layout) when only its place in time differs.
    const cycle_plan& next(std::uint32_t done);
    bool same_layout() const { return same_; }

  private:
    const planned_run* run_;
    ramp_walk walk_;
    cycle_plan cycle_{};
    bool same_ = false;
};

} // namespace plan
