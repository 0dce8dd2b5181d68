#include "console.h"
#include "platform.h"
#include "player.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace player {

namespace {

constexpr long double STEPS_PER_HZ = 10;

enum class step_kind { slip, strobe };

// A slip from one frequency to another, or a strobe run at `from` alone.
struct session_step {
    step_kind kind;
    float from;
    float to;
    float seconds;
    char style;
};

struct session_program {
    const char* heading; // nullptr: none
    bool stops_on_abort; // Esc ends the whole program, not only the step
    std::span<const session_step> steps;
};

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;

constexpr session_step DELTA_FORCE_STEPS[] = {
    {SLIP, 18, 4, 480, 'S'}, {SLIP, 4, 2, 120, 'S'},   {SLIP, 2, 4, 300, 'A'},
    {SLIP, 4, 2, 300, 'A'},  {SLIP, 2, 4, 600, 'S'},   {SLIP, 4, 2, 480, 'A'},
    {SLIP, 2, 20, 120, 'A'}, {STROBE, 20, 0, 30, 'A'},
};

constexpr session_step QUICK_THETA_STEPS[] = {
    {SLIP, 15, 8, 120, 'S'},  {STROBE, 8, 0, 120, 'A'}, {STROBE, 8, 0, 120, 'S'},
    {SLIP, 8, 5, 120, 'A'},   {STROBE, 5, 0, 120, 'S'}, {STROBE, 5, 0, 120, 'A'},
    {STROBE, 5, 0, 120, 'S'}, {SLIP, 5, 6, 60, 'A'},    {STROBE, 6, 0, 30, 'A'},
};

// Step 7 starts at 2 Hz although step 6 ran at 1 Hz.
constexpr session_step PLASTIK_STEPS[] = {
    {SLIP, 15, 14, 100, 'S'}, {SLIP, 14, 11, 300, 'A'}, {SLIP, 11, 8, 300, 'S'},
    {SLIP, 8, 6, 200, 'A'},   {SLIP, 6, 1, 500, 'S'},   {STROBE, 1, 0, 100, 'A'},
    {SLIP, 2, 6, 1200, 'S'},
};

constexpr session_program DELTA_FORCE = {"\n\xC4\xCD[Delta Force .:. Lucid Dreaming]\xCD\xC4 (\xF7"
                                         "40m)\n",
                                         true, DELTA_FORCE_STEPS};
constexpr session_program QUICK_THETA = {"\nQuick Theta: Meditation and Dreaming\n", false,
                                         QUICK_THETA_STEPS};
constexpr session_program PLASTIK = {nullptr, false, PLASTIK_STEPS};

void run_program(const session_program& program) {
    if (program.heading != nullptr) {
        print_text(program.heading);
    }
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

} // namespace

int slip(float from, float to, float seconds, char style) {
    float step = SLIP_STEP_HZ;
    float current = from;
    print("\nSlipping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(from),
          static_cast<double>(to), static_cast<double>(seconds));
    if (is_alternating(style)) {
        print_text("(alternating)...\n");
    } else if (is_simultaneous(style)) {
        print_text("(simultaneously)...\n");
    }
    if (to < from) {
        step = -step;
    }
    // Ten steps per hertz; a span shorter than one step makes one run of the
    // whole time.
    long double span = std::fabs(static_cast<long double>(to) - from) * STEPS_PER_HZ;
    const auto n = static_cast<std::int16_t>(std::min(span, 32767.0L));
    const float segment =
        n == 0 ? seconds : static_cast<float>(static_cast<long double>(seconds) / n);
    const light_after after_slip = after_run; // what follows the slip's last run
    int finished = 1;
    for (std::int32_t i = 0; i <= n && finished == 1; ++i) {
        print_text("-=: ");
        const auto next = static_cast<float>(static_cast<long double>(current) + step);
        after_run = i < n ? light_after{light_after::run, next, style} : after_slip;
        finished = strobe(current, segment, style);
        current = next;
    }
    after_run = after_slip;
    return finished;
}

int count_down() {
    print_text("\nCountDown time: ");
    std::string line;
    if (!read_line(line)) {
        return 0;
    }
    std::int16_t count = whole_number(line);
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

void delta_force() { run_program(DELTA_FORCE); }
void quick_theta() { run_program(QUICK_THETA); }
void plastik() { run_program(PLASTIK); }

} // namespace player
