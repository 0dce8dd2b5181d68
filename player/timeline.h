// A session's runs over time, as the light makes them when nothing cuts them
// short: what a chart draws and what a run's progress is measured against.
#pragma once

#include "session.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace player {

struct timeline_run {
    std::uint64_t start_ms;  // from the session's start
    std::uint64_t length_ms; // to the end of its last cycle
    float frequency;         // flashed: the half-period's own frequency (a ramp's first)
    float to_frequency;      // a ramp's last, as asked; the frequency itself otherwise
    bool ramp;
    char style; // 'S' or 'A'
    std::int32_t half_period_us;
    std::uint32_t cycles;
    float duty;       // percent of each cycle an eye is lit
    float brightness; // percent, at the run's start
    std::size_t step; // the index of its step
};

struct session_timeline {
    std::vector<timeline_run> runs;           // only those that flash: a rest is a gap
    std::vector<std::uint64_t> step_start_ms; // one for each step
    std::vector<std::uint64_t> step_length_ms;
    std::uint64_t real_ms = 0; // the whole session
};

session_timeline timeline_of(const session_program& program);

} // namespace player
