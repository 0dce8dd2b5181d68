#include "console.h"
#include "numbers.h"
#include "platform.h"
#include "player.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace player {

namespace {

constexpr long double STEPS_PER_HZ = 10;

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;

// The built-in programs. They are also the files sessions/delta-force.session,
// sessions/quick-theta.session and sessions/plastik.session, which a test
// holds equal to these tables: change both together.
constexpr session_step DELTA_FORCE_STEPS[] = {
    {SLIP, 18, 4, 480, 'S'}, {SLIP, 4, 2, 120, 'S'},    {SLIP, 2, 4, 300, 'A'},
    {SLIP, 4, 2, 300, 'A'},  {SLIP, 2, 4, 600, 'S'},    {SLIP, 4, 2, 480, 'A'},
    {SLIP, 2, 20, 120, 'A'}, {STROBE, 20, 20, 30, 'A'},
};

constexpr session_step QUICK_THETA_STEPS[] = {
    {SLIP, 15, 8, 120, 'S'},  {STROBE, 8, 8, 120, 'A'}, {STROBE, 8, 8, 120, 'S'},
    {SLIP, 8, 5, 120, 'A'},   {STROBE, 5, 5, 120, 'S'}, {STROBE, 5, 5, 120, 'A'},
    {STROBE, 5, 5, 120, 'S'}, {SLIP, 5, 6, 60, 'A'},    {STROBE, 6, 6, 30, 'A'},
};

// Step 7 starts at 2 Hz although step 6 ran at 1 Hz.
constexpr session_step PLASTIK_STEPS[] = {
    {SLIP, 15, 14, 100, 'S'}, {SLIP, 14, 11, 300, 'A'}, {SLIP, 11, 8, 300, 'S'},
    {SLIP, 8, 6, 200, 'A'},   {SLIP, 6, 1, 500, 'S'},   {STROBE, 1, 1, 100, 'A'},
    {SLIP, 2, 6, 1200, 'S'},
};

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

} // namespace

const session_program DELTA_FORCE = {"\n\xC4\xCD[Delta Force .:. Lucid Dreaming]\xCD\xC4 (\xF7"
                                     "40m)\n",
                                     true, DELTA_FORCE_STEPS};
const session_program QUICK_THETA = {"\nQuick Theta: Meditation and Dreaming\n", false,
                                     QUICK_THETA_STEPS};
const session_program PLASTIK = {"", false, PLASTIK_STEPS};

void run_session(const session_program& program) {
    print_text(program.heading);
    for (const session_step& step : program.steps) {
        // The next step starts at once with a run at its first frequency.
        const session_step* next = &step == &program.steps.back() ? nullptr : &step + 1;
        after_run = next == nullptr ? light_after{light_after::rest}
                                    : light_after{light_after::run, next->from, next->style};
        int finished = step.kind == SLIP ? slip(step.from, step.to, step.seconds, step.style)
                                         : strobe(step.from, step.seconds, step.style);
        if (finished == 0 && program.stops_on_abort) {
            break;
        }
    }
    after_run = {};
}

std::int16_t slip_step_count(float from, float to) {
    // Ten steps per hertz, rounded to the nearest whole step (halves up), so
    // that a span held as 8.5999998 makes 86 steps.
    const long double span = std::fabs(static_cast<long double>(to) - from) * STEPS_PER_HZ;
    return static_cast<std::int16_t>(std::min(std::floor(span + 0.5L), 32767.0L));
}

int slip(float from, float to, float seconds, char style) {
    float current = from;
    print("\nSlipping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(from),
          static_cast<double>(to), static_cast<double>(seconds));
    if (is_alternating(style)) {
        print_text("(alternating)...\n");
    } else if (is_simultaneous(style)) {
        print_text("(simultaneously)...\n");
    }
    const std::int16_t n = slip_step_count(from, to);
    const float segment = slip_segment(seconds, n);
    const light_after after_slip = after_run; // what follows the slip's last run
    int finished = 1;
    for (std::int32_t i = 0; i <= n && finished == 1; ++i) {
        print_text("-=: ");
        const float next = slip_next(current, from, to);
        after_run = i < n ? light_after{light_after::run, next, style} : after_slip;
        finished = strobe(current, segment, style);
        current = next;
    }
    after_run = after_slip;
    return finished;
}

std::vector<planned_run> planned_runs(const session_program& program) {
    std::vector<planned_run> runs;
    auto add = [&](float frequency, float seconds, char style) {
        const pulse_timing timing = half_period(frequency);
        const bool flashes = is_alternating(style) || is_simultaneous(style);
        runs.push_back({frequency, seconds, style, timing,
                        flashes ? strobe_cycles(seconds, timing.delay_ms) : 0});
    };
    for (const session_step& step : program.steps) {
        if (step.kind == STROBE) {
            add(step.from, step.seconds, step.style);
            continue;
        }
        const std::int16_t n = slip_step_count(step.from, step.to);
        const float segment = slip_segment(step.seconds, n);
        float current = step.from;
        for (std::int32_t i = 0; i <= n; ++i) {
            add(current, segment, step.style);
            current = slip_next(current, step.from, step.to);
        }
    }
    return runs;
}

int count_down() {
    print_text("\nCountDown time: ");
    std::string line;
    if (!read_line(line)) {
        return 0;
    }
    return count_down_from(whole_number(line));
}

int count_down_from(std::int16_t count) {
    print("\nSession starts in %d seconds (keyboard aborts) . . . ", count);
    while (count > 0) {
        sleep_ms(1000);
        --count;
        if (key_waiting()) {
            return 0; // the key stays unread: it begins the next menu line
        }
        if (count % 2 == 0) {
            print("%d ", count);
        }
    }
    return 1;
}

void delta_force() { run_session(DELTA_FORCE); }
void quick_theta() { run_session(QUICK_THETA); }
void plastik() { run_session(PLASTIK); }

} // namespace player
