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

planned_run plan_run(float frequency, float seconds, char style) {
    const pulse_timing timing = half_period(frequency);
    const bool flashes = is_alternating(style) || is_simultaneous(style);
    return {frequency, seconds, style, timing,
            flashes ? strobe_cycles(seconds, timing.delay_ms) : 0};
}

// The runs of a slip, from its first frequency to its last.
std::vector<planned_run> slip_runs(float from, float to, float seconds, char style) {
    const std::int16_t n = slip_step_count(from, to);
    const float segment = slip_segment(seconds, n);
    std::vector<planned_run> runs;
    float current = from;
    for (std::int32_t i = 0; i <= n; ++i) {
        runs.push_back(plan_run(current, segment, style));
        current = slip_next(current, from, to);
    }
    return runs;
}

} // namespace

std::int16_t slip_step_count(float from, float to) {
    // Ten steps per hertz, rounded to the nearest whole step (halves up), so
    // that a span held as 8.5999998 makes 86 steps.
    const long double span = std::fabs(static_cast<long double>(to) - from) * STEPS_PER_HZ;
    return static_cast<std::int16_t>(std::min(std::floor(span + 0.5L), 32767.0L));
}

std::vector<planned_run> step_runs(const session_step& step) {
    if (step.kind == step_kind::strobe) {
        return {plan_run(step.from, step.seconds, step.style)};
    }
    return slip_runs(step.from, step.to, step.seconds, step.style);
}

int slip(float from, float to, float seconds, char style, light_after after) {
    print("\nSlipping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(from),
          static_cast<double>(to), static_cast<double>(seconds));
    if (is_alternating(style)) {
        print_text("(alternating)...\n");
    } else if (is_simultaneous(style)) {
        print_text("(simultaneously)...\n");
    }
    const std::vector<planned_run> runs = slip_runs(from, to, seconds, style);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        print_text("-=: ");
        // Each run but the last is followed at once by the next.
        const light_after next = i + 1 < runs.size()
                                     ? light_after{light_after::run, runs[i + 1].frequency, style}
                                     : after;
        if (strobe(runs[i].frequency, runs[i].seconds, style, next) == 0) {
            return 0;
        }
    }
    return 1;
}

std::vector<planned_run> planned_runs(const session_program& program) {
    std::vector<planned_run> runs;
    for (const session_step& step : program.steps) {
        const std::vector<planned_run> more = step_runs(step);
        runs.insert(runs.end(), more.begin(), more.end());
    }
    return runs;
}

} // namespace player
