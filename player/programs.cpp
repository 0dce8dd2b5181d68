#include "programs.h"

#include "console.h"
#include "follow.h"
#include "numbers.h"
#include "platform.h"
#include "slip.h"
#include "strobe.h"

#include <string>

namespace player {

namespace {

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;

// The built-in programs. They are also the files sessions/delta-force.session,
// sessions/quick-theta.session and sessions/plastik.session, which a test
// holds equal to these tables: change both together.
// clang-format off
constexpr session_step DELTA_FORCE_STEPS[] = {
    // kind   from  to   seconds  style
    {SLIP,   18,   4,   480,     'S'},
    {SLIP,   4,    2,   120,     'S'},
    {SLIP,   2,    4,   300,     'A'},
    {SLIP,   4,    2,   300,     'A'},
    {SLIP,   2,    4,   600,     'S'},
    {SLIP,   4,    2,   480,     'A'},
    {SLIP,   2,    20,  120,     'A'},
    {STROBE, 20,   20,  30,      'A'},
};

constexpr session_step QUICK_THETA_STEPS[] = {
    // kind   from  to   seconds  style
    {SLIP,   15,   8,   120,     'S'},
    {STROBE, 8,    8,   120,     'A'},
    {STROBE, 8,    8,   120,     'S'},
    {SLIP,   8,    5,   120,     'A'},
    {STROBE, 5,    5,   120,     'S'},
    {STROBE, 5,    5,   120,     'A'},
    {STROBE, 5,    5,   120,     'S'},
    {SLIP,   5,    6,   60,      'A'},
    {STROBE, 6,    6,   30,      'A'},
};

// Step 7 starts at 2 Hz although step 6 ran at 1 Hz.
constexpr session_step PLASTIK_STEPS[] = {
    // kind   from  to   seconds  style
    {SLIP,   15,   14,  100,     'S'},
    {SLIP,   14,   11,  300,     'A'},
    {SLIP,   11,   8,   300,     'S'},
    {SLIP,   8,    6,   200,     'A'},
    {SLIP,   6,    1,   500,     'S'},
    {STROBE, 1,    1,   100,     'A'},
    {SLIP,   2,    6,   1200,    'S'},
};
// clang-format on

} // namespace

const session_program DELTA_FORCE = {"\n\xC4\xCD[Delta Force .:. Lucid Dreaming]\xCD\xC4 (\xF7"
                                     "40m)\n",
                                     true, DELTA_FORCE_STEPS};
const session_program QUICK_THETA = {"\nQuick Theta: Meditation and Dreaming\n", false,
                                     QUICK_THETA_STEPS};
const session_program PLASTIK = {"", false, PLASTIK_STEPS};

bool run_session(const session_program& program) {
    print_text(program.heading);
    plan_place place{program.timing};
    follow_session_starts(program);
    bool stopped = false;
    for (const session_step& step : program.steps) {
        const auto index = static_cast<std::size_t>(&step - program.steps.data());
        follow_step(index);
        // The next step starts at once with a run at its first frequency,
        // unless it rests.
        const session_step* next = &step == &program.steps.back() ? nullptr : &step + 1;
        const light_after after =
            next == nullptr || next->kind == step_kind::rest
                ? light_after{light_after::rest}
                : light_after{light_after::run, next->from, next->style, program.timing};
        if (step.sound > 0 && step.sound <= program.sounds.size()) {
            sound_changes(program.sounds[step.sound - 1]);
        }
        int finished = play_step(step, step_runs(step, place), after);
        follow_step_ends(index, finished == 1);
        if (finished == 0 && program.stops_on_abort) {
            stopped = true;
            break;
        }
    }
    follow_end(!stopped);
    return !stopped;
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
