#include "slip.h"

#include "console.h"

#include <algorithm>
#include <cmath>

namespace player {

namespace {

constexpr long double STEPS_PER_HZ = 10;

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

// The runs of a slip, from its first frequency to its last.
std::vector<planned_run> slip_runs(float from, float to, float seconds, char style,
                                   const plan_place& place, const light_shape& shape) {
    const std::int16_t n = slip_step_count(from, to);
    const float segment = slip_segment(seconds, n);
    std::vector<planned_run> runs;
    float current = from;
    std::int64_t at = place.at_us;
    for (std::int32_t i = 0; i <= n; ++i) {
        runs.push_back(plan_run(current, segment, style, place.timing, shape, at));
        at += runs.back().length_us;
        current = slip_next(current, from, to);
    }
    return runs;
}

planned_run plan_ramp(const session_step& step, const plan_place& place, const light_shape& shape) {
    planned_run run =
        plan_run(step.from, step.seconds, step.style, place.timing, shape, place.at_us);
    run.kind = run_kind::ramp;
    run.to_hz = step.to;
    ramp_walk walk = run.walk();
    run.half_us = walk.next();
    run.cycles = run.half_us > 0 ? 1 : 0;
    while (walk.next() > 0) {
        ++run.cycles;
    }
    run.length_us = static_cast<std::int64_t>(walk.at_us);
    return run;
}

planned_run plan_rest(const session_step& step, const plan_place& place) {
    planned_run run{step.from, step.seconds, step.style, {}, 0};
    run.kind = run_kind::rest;
    run.clock = place.timing;
    run.start_us = place.at_us;
    run.length_us =
        static_cast<std::int64_t>(std::floor(static_cast<long double>(step.seconds) * 1e6L + 0.5L));
    return run;
}

} // namespace

std::int16_t slip_step_count(float from, float to) {
    // Ten steps per hertz, rounded to the nearest whole step (halves up), so
    // that a span held as 8.5999998 makes 86 steps.
    const long double span = std::fabs(static_cast<long double>(to) - from) * STEPS_PER_HZ;
    return static_cast<std::int16_t>(std::min(std::floor(span + 0.5L), 32767.0L));
}

std::vector<planned_run> step_runs(const session_step& step, plan_place& place) {
    if (step.brightness_set) {
        const auto over = static_cast<std::int64_t>(
            std::floor(static_cast<long double>(step.brightness_over) * 1e6L + 0.5L));
        place.brightness = {place.brightness.at(place.at_us), step.brightness, place.at_us, over};
    }
    const light_shape shape{step.duty,
                            static_cast<std::int32_t>(std::floor(1e6L / step.pwm_hz + 0.5L)),
                            place.brightness};
    std::vector<planned_run> runs;
    switch (step.kind) {
    case step_kind::strobe:
        runs = {plan_run(step.from, step.seconds, step.style, place.timing, shape, place.at_us)};
        break;
    case step_kind::slip:
        runs = slip_runs(step.from, step.to, step.seconds, step.style, place, shape);
        break;
    case step_kind::ramp:
        runs = {plan_ramp(step, place, shape)};
        break;
    case step_kind::rest:
        runs = {plan_rest(step, place)};
        break;
    }
    for (const planned_run& run : runs) {
        place.at_us += run.length_us;
    }
    return runs;
}

namespace {

// "(alternating)...", "(simultaneously)..." or nothing, after a heading.
void style_words(char style) {
    if (is_alternating(style)) {
        print_text("(alternating)...\n");
    } else if (is_simultaneous(style)) {
        print_text("(simultaneously)...\n");
    }
}

} // namespace

int play_step(const session_step& step, const std::vector<planned_run>& runs, light_after after) {
    switch (step.kind) {
    case step_kind::strobe:
        return strobe_run(runs.front(), after);
    case step_kind::ramp:
        print("\nRamping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(step.from),
              static_cast<double>(step.to), static_cast<double>(step.seconds));
        style_words(step.style);
        return flash_cycles(runs.front(), after);
    case step_kind::rest:
        print("\nResting in the dark [%.4fs]...\n", static_cast<double>(step.seconds));
        return rest_run(runs.front());
    case step_kind::slip:
        break;
    }
    print("\nSlipping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(step.from),
          static_cast<double>(step.to), static_cast<double>(step.seconds));
    style_words(step.style);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        print_text("-=: ");
        // Each run but the last is followed at once by the next.
        const light_after next =
            i + 1 < runs.size()
                ? light_after{light_after::run, runs[i + 1].frequency, step.style, runs[i].clock}
                : after;
        if (strobe_run(runs[i], next) == 0) {
            return 0;
        }
    }
    return 1;
}

int slip(float from, float to, float seconds, char style, light_after after) {
    const session_step step{step_kind::slip, from, to, seconds, style};
    plan_place place;
    return play_step(step, step_runs(step, place), after);
}

std::vector<planned_run> planned_runs(const session_program& program) {
    std::vector<planned_run> runs;
    plan_place place{program.timing};
    for (const session_step& step : program.steps) {
        const std::vector<planned_run> more = step_runs(step, place);
        runs.insert(runs.end(), more.begin(), more.end());
    }
    return runs;
}

} // namespace player
