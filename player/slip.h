// A session's steps as the player shows and flashes them: each step's
// heading, and each of its runs as the plan gives it (plan::session_walk).
#pragma once

#include "session.h"
#include "strobe.h"
#include "walk.h"

namespace player {

// The heading a step prints before its first run: a slip's, a ramp's or a
// rest's (a strobe run's is its run's own line).
void step_heading(const session_step& step);

// Plays one run of a step (after its heading), with after what follows it:
// a slip's run with its "-=: " mark. 1 when it reached its end, 0 when it
// was aborted.
int play_run(const session_step& step, const plan::planned_run& run, plan::light_after after = {},
             light_grid grid = {});

// Steps from one frequency to another in 0.1 Hz runs of one style over
// seconds; after is what follows its last run. 1 when every run reached its
// end, 0 as soon as one was aborted.
int slip(float from, float to, float seconds, char style, plan::light_after after = {});

} // namespace player
