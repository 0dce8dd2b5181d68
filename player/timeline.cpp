#include "timeline.h"

#include "slip.h"

namespace player {

session_timeline timeline_of(const session_program& program) {
    session_timeline t;
    for (std::size_t s = 0; s < program.steps.size(); ++s) {
        t.step_start_ms.push_back(t.real_ms);
        for (const planned_run& run : step_runs(program.steps[s])) {
            if (run.cycles == 0) {
                continue;
            }
            t.runs.push_back({t.real_ms, run.length_ms(), run.timing.actual_hz, run.style,
                              run.timing.delay_ms, run.cycles, s});
            t.real_ms += run.length_ms();
        }
        t.step_length_ms.push_back(t.real_ms - t.step_start_ms.back());
    }
    return t;
}

} // namespace player
