// Frequency slips, ramps and rests, and every run a session makes: a step runs
// exactly the runs that step_runs plans for it, and --check reports on the
// same plan.
#pragma once

#include "session.h"
#include "strobe.h"

#include <cstdint>
#include <vector>

namespace player {

constexpr float SLIP_STEP_HZ = 0.1f; // a slip's change from one run to the next

// A slip's number of 0.1 Hz steps: its span times ten, to the nearest whole
// number (halves up). It makes one run more than that.
std::int16_t slip_step_count(float from, float to);

// Where the planning of a session has got to: its timing, the session's time
// so far, and the brightness in effect.
struct plan_place {
    flash_timing timing = flash_timing::classic;
    std::int64_t at_us = 0;
    brightness_glide brightness{};
};

// The runs of one step from place, which moves past them: a strobe run; a
// slip's runs from its first frequency to its last, each as long as the
// slip's time divided by its step count; a ramp; a rest.
std::vector<planned_run> step_runs(const session_step& step, plan_place& place);

// Runs one step as planned, with its heading; after is what follows its last
// run. 1 when every run reached its end, 0 as soon as one was aborted.
int play_step(const session_step& step, const std::vector<planned_run>& runs,
              light_after after = {});

// Steps from one frequency to another in 0.1 Hz runs of one style over
// seconds; after is what follows its last run. 1 when every run reached its
// end, 0 as soon as one was aborted.
int slip(float from, float to, float seconds, char style, light_after after = {});

// Every run of a session run to its end, in order.
std::vector<planned_run> planned_runs(const session_program& program);

} // namespace player
