/*
 * Turns a session step into console text and flashes. step_heading prints a step's opening line,
 * play_run hands one planned run to the strobe engine, and slip joins the two for a single step
 * built from its arguments. There plan::session_walk supplies the runs in order, and an aborted
 * run ends the walk at once.
 */
#include "slip.h"

#include "console.h"
#include "strobe.h"

namespace player {

namespace {

// "(alternating)...", "(simultaneously)..." or nothing, after a heading.
void style_words(char style) {
    if (plan::is_alternating(style)) {
        print_text("(alternating)...\n");
    } else if (plan::is_simultaneous(style)) {
        print_text("(simultaneously)...\n");
    }
}

} // namespace

void step_heading(const session_step& step) {
    switch (step.kind) {
    case step_kind::strobe:
        return;
    case step_kind::ramp:
        print("\nRamping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(step.from),
              static_cast<double>(step.to), static_cast<double>(step.seconds));
        style_words(step.style);
        return;
    case step_kind::rest:
        print("\nResting in the dark [%.4fs]...\n", static_cast<double>(step.seconds));
        return;
    case step_kind::slip:
        print("\nSlipping from %2.4fHz to %2.4fHz [%.4fs] ", static_cast<double>(step.from),
              static_cast<double>(step.to), static_cast<double>(step.seconds));
        style_words(step.style);
        return;
    }
}

int play_run(const session_step& step, const plan::planned_run& run, plan::light_after after,
             light_grid grid) {
    switch (step.kind) {
    // strobe_run prints its own line before it flashes; a ramp goes straight to flash_cycles
    // because step_heading has already announced it.
    case step_kind::strobe:
        return strobe_run(run, after, grid);
    case step_kind::ramp:
        return flash_cycles(run, after, grid);
    case step_kind::rest:
        return rest_run(run, grid);
    case step_kind::slip:
        break;
    }
    print_text("-=: ");
    return strobe_run(run, after, grid);
}

int slip(float from, float to, float seconds, char style, plan::light_after after) {
    const session_step step{step_kind::slip, from, to, seconds, style};
    // The program holds only a view of the local step, so step must outlive the walk.
    const session_program program{"", false, {&step, 1}};
    step_heading(step);
    plan::session_walk walk(program);
    plan::planned_run run{};
    // The walk knows just this one step, so what follows its last run has to come from the caller.
    while (walk.next(run)) {
        // Each run but the last is followed at once by the next.
        if (play_run(step, run, walk.step_ends() ? after : walk.after()) == 0) {
            return 0;
        }
    }
    return 1;
}

} // namespace player
