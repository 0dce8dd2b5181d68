#include "programs.h"

#include "console.h"
#include "figures.h"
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
    follow_session_starts(program);
    plan::session_walk walk(program);
    plan::planned_run run{};
    bool stopped = false;
    // The exact timing keeps the whole session to one grid from its start
    // (and from where Esc ended a step: the next starts at once).
    grid_origin origin;
    const light_grid grid{program.timing == flash_timing::exact, &origin};
    while (walk.next(run)) {
        const std::size_t index = walk.step();
        const session_step& step = program.steps[index];
        if (walk.step_begins()) {
            follow_step(index, run.start_us,
                        plan::step_length_us(step, {program.timing, run.start_us}));
            if (step.sound > 0 && step.sound <= program.sounds.size()) {
                sound_changes(program.sounds[step.sound - 1]);
            }
            step_heading(step);
        }
        // The next run starts at once at its first frequency, unless it rests.
        if (play_run(step, run, walk.after(), grid) == 0) {
            follow_step_ends(index, false);
            if (program.stops_on_abort) {
                stopped = true;
                break;
            }
            walk.skip_step();
            origin.laid = false;
        } else if (walk.step_ends()) {
            follow_step_ends(index, true);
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
