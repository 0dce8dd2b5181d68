// Frequency slips, and every strobe run a session makes: a slip runs exactly
// the runs that planned_runs plans for it.
#pragma once

#include "session.h"
#include "strobe.h"

#include <cstdint>
#include <vector>

namespace player {

constexpr float SLIP_STEP_HZ = 0.1f; // a slip's change from one run to the next

// One strobe run of a session as the engine makes it.
struct planned_run {
    float frequency; // asked for; the light flashes at timing.actual_hz
    float seconds;
    char style;
    pulse_timing timing;
    std::uint32_t cycles; // each 2 * timing.delay_ms long
    std::uint64_t length_ms() const {
        return std::uint64_t{cycles} * 2 * static_cast<std::uint64_t>(timing.delay_ms);
    }
};

// A slip's number of 0.1 Hz steps: its span times ten, to the nearest whole
// number (halves up). It makes one run more than that.
std::int16_t slip_step_count(float from, float to);

// The runs of one step: a strobe run, or a slip's runs from its first frequency
// to its last, each as long as the slip's time divided by its step count.
std::vector<planned_run> step_runs(const session_step& step);

// Steps from one frequency to another in 0.1 Hz runs of one style over
// seconds; after is what follows its last run. 1 when every run reached its
// end, 0 as soon as one was aborted.
int slip(float from, float to, float seconds, char style, light_after after = {});

// Every strobe run of a session run to its end, in order.
std::vector<planned_run> planned_runs(const session_program& program);

} // namespace player
