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
    std::uint64_t length_ms; // cycles * 2 * half_period_ms
    float frequency;         // flashed: the half-period's own frequency
    char style;              // 'S' or 'A'
    std::int16_t half_period_ms;
    std::uint32_t cycles;
    std::size_t step; // the index of its step
};

struct session_timeline {
    std::vector<timeline_run> runs;           // only those that flash
    std::vector<std::uint64_t> step_start_ms; // one for each step
    std::vector<std::uint64_t> step_length_ms;
    std::uint64_t real_ms = 0; // the whole session
};

session_timeline timeline_of(const session_program& program);

} // namespace player
