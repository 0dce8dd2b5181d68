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
// half_us). Alternating, the right eye's lit time may run on into the next
// cycle: carried_us of it are left at this cycle's start, begun
// carried_since_us before it.
struct cycle_plan {
    std::int32_t half_us = 0;
    std::int32_t lit_us = 0;
    bool alternating = false;
    std::int32_t carried_us = 0;
    std::int32_t carried_since_us = 0;
    bool last = false; // the run ends with this cycle, all dark
    std::int32_t pwm_period_us = 1000;
    brightness_glide brightness{};
    std::int64_t session_us = 0; // the cycle's start in the session's time
    // The part of the cycle the run lights: from from_us to until_us. The
    // exact timing's first cycle may begin within it (the phase carried on)
    // and its last end within it (a run lasts its written time); otherwise
    // the whole cycle.
    std::int64_t from_us = 0;
    std::int64_t until_us = 0;
    std::int64_t length_us() const { return 2 * std::int64_t{half_us}; }
};

// Which eyes are lit from at_us on.
struct light_edge {
    std::int64_t at_us;
    lit_eyes lit;
    bool operator==(const light_edge&) const = default;
};

// The pair through one cycle: the state at 0, then each change, up to and
// including its end. Below full brightness each lit time is filled with PWM
// periods from its lit edge, each lit for the brightness at its start, the
// last cut at the dark edge.
void cycle_edges(const cycle_plan& cycle, std::vector<light_edge>& edges);

// A run's cycles one after the other: a strobe run's all alike, a ramp's each
// at its walk's next half-period.
struct cycle_walk {
    explicit cycle_walk(const planned_run& run);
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
