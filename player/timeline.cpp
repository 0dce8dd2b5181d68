/*
 * Lays a program's planned runs end to end on one clock, real_ms: it is where the next run starts
 * and, after the last step, the session's length.
 */
#include "timeline.h"

#include "slip.h"

namespace player {

session_timeline timeline_of(const session_program& program) {
    session_timeline t;
    plan_place place{program.timing};
    for (std::size_t s = 0; s < program.steps.size(); ++s) {
        t.step_start_ms.push_back(t.real_ms);
        for (const planned_run& run : step_runs(program.steps[s], place)) {
            // A rest moves the clock without an entry, so the runs after it start later and the
            // step's length includes it.
            if (run.kind == run_kind::rest) {
                t.real_ms += run.length_ms();
                continue;
            }
            if (run.cycles == 0) {
                continue;
            }
            const bool ramp = run.kind == run_kind::ramp;
            t.runs.push_back({t.real_ms, run.length_ms(), run.flash_hz(),
                              ramp ? run.to_hz : run.flash_hz(), ramp, run.style, run.half_us,
                              run.cycles, run.shape.duty, run.shape.brightness.at(run.start_us),
                              s});
            t.real_ms += run.length_ms();
        }
        t.step_length_ms.push_back(t.real_ms - t.step_start_ms.back());
    }
    return t;
}

} // namespace player
