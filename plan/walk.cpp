#include "walk.h"

#include <algorithm>
#include <cmath>

namespace plan {

namespace {

constexpr long double US_PER_S = 1e6L;
constexpr long double STEPS_PER_HZ = 10;

// To the nearest microsecond, halves up.
std::int64_t nearest_us(long double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds * US_PER_S + 0.5L));
}

// The next frequency of a slip, in single precision.
float slip_next(float current, float from, float to) {
    const float step = to < from ? -SLIP_STEP_HZ : SLIP_STEP_HZ;
    return static_cast<float>(static_cast<long double>(current) + step);
}

// Each run of a slip lasts its time divided by the step count; a slip of no
// steps makes one run of the whole time.
float slip_segment(float seconds, std::int16_t steps) {
    return steps == 0 ? seconds : static_cast<float>(static_cast<long double>(seconds) / steps);
}

// A ramp's cycles and length, walked a stretch of one half-period at a time.
planned_run plan_ramp(const session_step& step, const plan_place& place, const light_shape& shape) {
    planned_run run =
        plan_run(step.from, step.seconds, step.style, place.timing, shape, place.at_us);
    run.kind = run_kind::ramp;
    run.to_hz = step.to;
    ramp_walk walk = run.walk();
    run.half_us = 0;
    run.cycles = 0;
    for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
        if (run.cycles == 0) {
            run.half_us = s.half_us;
        }
        run.cycles += static_cast<std::uint32_t>(s.cycles);
    }
    run.length_us = static_cast<std::int64_t>(walk.at_us);
    return run;
}

planned_run plan_rest(const session_step& step, const plan_place& place) {
    planned_run run{step.from, step.seconds, step.style, 0};
    run.kind = run_kind::rest;
    run.clock = place.timing;
    run.start_us = place.at_us;
    run.length_us = nearest_us(step.seconds);
    return run;
}

// The exact timing. Where the light's phase stands as a run begins in a
// cycle of cycle_us: the share of its cycle the last run ended at.
std::int32_t carried_phase(const plan_place& place, std::int64_t cycle_us) {
    if (place.phase_cycle_us <= 0 || cycle_us <= 0) {
        return 0;
    }
    const long double share =
        static_cast<long double>(place.phase_us) / static_cast<long double>(place.phase_cycle_us);
    const auto phase =
        static_cast<std::int64_t>(std::floor(share * static_cast<long double>(cycle_us) + 0.5L));
    return static_cast<std::int32_t>(phase >= cycle_us ? 0 : phase);
}

// A run of the exact timing lasts its nominal seconds, from where the
// session's nominal time rounds to, and may begin and end within a cycle.
planned_run exact_run(float frequency, long double seconds, char style, const light_shape& shape,
                      plan_place& place) {
    planned_run run{frequency, static_cast<float>(seconds), style, 0};
    run.clock = flash_timing::exact;
    run.half_us = half_period_us(frequency, flash_timing::exact);
    run.shape = shape;
    run.start_us = place.at_us;
    place.nominal_s += seconds;
    run.length_us = nearest_us(place.nominal_s) - run.start_us;
    const std::int64_t cycle = 2 * std::int64_t{std::max(run.half_us, 0)};
    if ((is_alternating(style) || is_simultaneous(style)) && cycle > 0 && run.length_us > 0) {
        run.phase_us = carried_phase(place, cycle);
        run.cycles = static_cast<std::uint32_t>((run.phase_us + run.length_us + cycle - 1) / cycle);
        place.phase_us = (run.phase_us + run.length_us) % cycle;
        place.phase_cycle_us = cycle;
    }
    return run;
}

planned_run exact_ramp(const session_step& step, const light_shape& shape, plan_place& place) {
    planned_run run = exact_run(step.from, step.seconds, step.style, shape, place);
    run.kind = run_kind::ramp;
    run.to_hz = step.to;
    run.cycles = 0;
    if (run.half_us <= 0 || run.length_us <= 0) {
        return run;
    }
    // The phase was carried into a cycle of the ramp's first frequency; the
    // cycles then follow the walk to the ramp's end, the last cut there.
    ramp_walk walk = run.walk();
    std::uint64_t last_start = 0;
    std::int32_t last_half = 0;
    for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
        run.cycles += static_cast<std::uint32_t>(s.cycles);
        last_half = s.half_us;
        last_start = walk.at_us - 2 * static_cast<std::uint64_t>(s.half_us);
    }
    // The last cycle's start, from the ramp's start (the first began before it).
    const std::int64_t last_cycle_start =
        run.cycles == 1 ? -std::int64_t{run.phase_us} : static_cast<std::int64_t>(last_start);
    place.phase_us = run.length_us - last_cycle_start;
    place.phase_cycle_us = 2 * std::int64_t{last_half};
    if (place.phase_us >= place.phase_cycle_us) {
        place.phase_us = 0;
    }
    return run;
}

} // namespace

ramp_walk planned_run::walk() const {
    ramp_walk w{frequency, to_hz, seconds, clock};
    if (clock == flash_timing::exact) {
        w.phase_us = static_cast<std::uint32_t>(std::max(phase_us, 0));
        w.end_us = static_cast<std::uint64_t>(std::max<std::int64_t>(length_us, 0));
    }
    return w;
}

float brightness_glide::at(std::int64_t session_us) const {
    if (session_us < start_us) {
        return from;
    }
    if (over_us <= 0 || session_us >= start_us + over_us) {
        return to;
    }
    const long double along =
        static_cast<long double>(session_us - start_us) / static_cast<long double>(over_us);
    return static_cast<float>(from + (static_cast<long double>(to) - from) * along);
}

bool brightness_glide::full(std::int64_t from_us, std::int64_t to_us) const {
    return at(from_us) >= 100 && at(to_us) >= 100;
}

std::uint32_t run_cycles(float seconds, std::int32_t half_us) {
    const long double run_us = static_cast<long double>(seconds) * US_PER_S;
    if (half_us <= 0 || !(run_us > 0)) {
        return 0;
    }
    // The smallest whole number of cycles that reaches run_us. A number of
    // cycles reaches it when it reaches the next whole microsecond, so whole
    // numbers tell it exactly.
    const std::int64_t cycle = 2 * std::int64_t{half_us};
    if (run_us < 0x1p62L) {
        const auto whole_us = static_cast<std::int64_t>(std::ceil(run_us));
        return static_cast<std::uint32_t>((whole_us + cycle - 1) / cycle);
    }
    // Beyond that the quotient is only a first guess, the products are exact.
    const long double cycle_us = 2.0L * half_us;
    long double k = std::ceil(run_us / cycle_us);
    while (k > 0 && run_us <= (k - 1) * cycle_us) {
        --k;
    }
    while (run_us > k * cycle_us) {
        ++k;
    }
    return static_cast<std::uint32_t>(k);
}

planned_run plan_run(float frequency, float seconds, char style, flash_timing timing,
                     const light_shape& shape, std::int64_t start_us) {
    planned_run run{frequency, seconds, style, 0};
    run.clock = timing;
    run.half_us = half_period_us(frequency, timing);
    run.shape = shape;
    run.start_us = start_us;
    if (is_alternating(style) || is_simultaneous(style)) {
        run.cycles = run_cycles(seconds, run.half_us);
    }
    run.length_us = std::int64_t{run.cycles} * 2 * std::max(run.half_us, 0);
    return run;
}

std::int16_t slip_step_count(float from, float to) {
    // Ten steps per hertz, rounded to the nearest whole step (halves up), so
    // that a span held as 8.5999998 makes 86 steps.
    const long double span = std::fabs(static_cast<long double>(to) - from) * STEPS_PER_HZ;
    return static_cast<std::int16_t>(std::min(std::floor(span + 0.5L), 32767.0L));
}

step_walk::step_walk(const session_step& step, plan_place& place) : step_(&step), place_(&place) {
    if (step.brightness_set) {
        place.brightness = {place.brightness.at(place.at_us), step.brightness, place.at_us,
                            nearest_us(step.brightness_over)};
    }
    shape_ = {step.duty,        static_cast<std::int32_t>(std::floor(1e6L / step.pwm_hz + 0.5L)),
              place.brightness, step.wave,
              step.phase,       step.pwm_set ? step.pwm_hz : 0};
    if (step.kind == step_kind::slip) {
        slip_steps_ = slip_step_count(step.from, step.to);
        slip_segment_ = slip_segment(step.seconds, slip_steps_);
        // In the exact timing the slip's runs share its written time.
        exact_segment_s_ = static_cast<long double>(step.seconds) / (slip_steps_ + 1);
        slip_at_ = step.from;
    }
}

std::size_t step_walk::runs() const {
    return step_->kind == step_kind::slip ? static_cast<std::size_t>(slip_steps_) + 1 : 1;
}

bool step_walk::next(planned_run& run) {
    if (static_cast<std::size_t>(made_) >= runs()) {
        return false;
    }
    const session_step& step = *step_;
    if (place_->timing == flash_timing::exact) {
        switch (step.kind) {
        case step_kind::strobe:
            run = exact_run(step.from, step.seconds, step.style, shape_, *place_);
            break;
        case step_kind::slip:
            run = exact_run(slip_at_, exact_segment_s_, step.style, shape_, *place_);
            slip_at_ = slip_next(slip_at_, step.from, step.to);
            break;
        case step_kind::ramp:
            run = exact_ramp(step, shape_, *place_);
            break;
        case step_kind::rest:
            run = plan_rest(step, *place_);
            place_->nominal_s += step.seconds;
            run.length_us = nearest_us(place_->nominal_s) - run.start_us;
            place_->phase_us = 0; // the light begins its next run afresh
            place_->phase_cycle_us = 0;
            break;
        }
        ++made_;
        place_->at_us += run.length_us;
        return true;
    }
    switch (step.kind) {
    case step_kind::strobe:
        run = plan_run(step.from, step.seconds, step.style, place_->timing, shape_, place_->at_us);
        break;
    case step_kind::slip:
        run = plan_run(slip_at_, slip_segment_, step.style, place_->timing, shape_, place_->at_us);
        slip_at_ = slip_next(slip_at_, step.from, step.to);
        break;
    case step_kind::ramp:
        run = plan_ramp(step, *place_, shape_);
        break;
    case step_kind::rest:
        run = plan_rest(step, *place_);
        break;
    }
    ++made_;
    place_->at_us += run.length_us;
    return true;
}

session_walk::session_walk(const session_program& program)
    : program_(&program), place_{program.timing} {
    ahead_ = advance();
}

bool session_walk::advance() {
    while (walking_ < program_->steps.size()) {
        if (!walk_) {
            walk_.emplace(program_->steps[walking_], place_);
        }
        if (walk_->next(ahead_run_)) {
            ahead_step_ = walking_;
            return true;
        }
        walk_.reset();
        ++walking_;
    }
    return false;
}

bool session_walk::next(planned_run& run) {
    if (!ahead_) {
        return false;
    }
    run = ahead_run_;
    step_begins_ = step_ != ahead_step_ || !given_;
    given_ = true;
    step_ = ahead_step_;
    ahead_ = advance();
    return true;
}

void session_walk::skip_step() {
    while (ahead_ && ahead_step_ == step_) {
        ahead_ = advance();
    }
}

light_after session_walk::after() const {
    if (!ahead_ || ahead_run_.kind == run_kind::rest) {
        return {light_after::rest};
    }
    return {light_after::run,    ahead_run_.frequency,  ahead_run_.style,      ahead_run_.clock,
            ahead_run_.phase_us, ahead_run_.shape.wave, ahead_run_.shape.phase};
}

} // namespace plan
