// Following a run from outside: --events writes what the light does as JSON
// lines, --progress shows a status line below the run's banners. The engine
// calls the follow_ hooks; without either option they do nothing.
//
// Events, one JSON object a line, each flushed, at_us on the monotonic clock,
// times in whole microseconds (real_ms too, for those who read milliseconds),
// frequencies and percentages to six significant digits:
//   {"event":"session","title":T,"steps":N,"real_ms":MS,"real_us":US,"at_us":US}
//   {"event":"step","index":I,"statement":S,"line":L,"at_us":US}   (I from 1)
//   {"event":"run","at_us":US,"frequency":HZ,"style":"S"|"A","half_period_us":H,
//    "cycles":C,"length_us":US,"duty":PERCENT,"brightness":PERCENT[,"wave":W][,"phase":DEGREES]}
//    (HZ is 500 000 / H; a ramp: its first half-period; wave and phase when
//    not square and 0)
//   {"event":"cut","cycles":DONE,"at_us":US}     a run ended early by Esc
//   {"event":"delivered","run":N,...,"at_us":US}  what a run delivered, with
//     the fields of the record's run line (docs/record.md: its edges against
//     their plan, and with --sensor what the sensor saw), at_us its end; it
//     comes once the run is over (with a sensor some milliseconds later, so
//     perhaps after the next run's event), N counting the session's runs
//     from 1
//   {"event":"end","index":I,"at_us":US}         a step ran to its end
//   {"event":"finished","real_ms":MS,"real_us":US,"at_us":US} the session ran to its end
//   {"event":"stopped","real_ms":MS,"real_us":US,"at_us":US}  Esc ended the session
#pragma once

#include "session.h"
#include "session_file.h"
#include "strobe.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace player {

// --events PATH: opens the file (a FIFO or /dev/fd/N too) for the events;
// false, with what is wrong in problem, when it cannot be opened.
bool follow_events(const char* path, std::string& problem);
// --record FILE (null: none), --edges, --sensor SENSOR ("": none), and with
// --events alone the per-run figures: keeps the record of what the light
// delivers (delivery.h); with --record or --sensor the terminal shows a line
// at each session's end. False, with what is wrong in problem, when the file
// cannot be written; a sensor that cannot be read is noted and left out.
bool follow_delivery(const char* record_path, bool edges, std::string_view sensor,
                     std::string& problem);
// --progress: a status line while the light flashes, on a terminal.
void follow_progress();
// The command is over: the last events are written, and the file closed.
void follow_close();

// The session file about to run: its title and where its steps stand.
void follow_session(const session_file& file);
// A session starts its first step now.
void follow_session_starts(const session_program& program);
// Step index (from 0) of the session starts, planned from start_us of the
// session's time for length_us; and ends (finished false: cut).
void follow_step(std::size_t index, std::int64_t start_us, std::int64_t length_us);
void follow_step_ends(std::size_t index, bool finished);
// A strobe run (or a ramp) starts: the frequency it flashes at (a ramp's
// first), the half-period (a ramp's first) and cycles it flashes with, how
// long it lasts, its duty, its brightness at its start, and its wave and
// phase.
void follow_run(const plan::planned_run& run);
// The same run, for the record of the delivery: its plan on the session's
// grid (its start, in monotonic nanoseconds, is given back: an edge's
// deadline is that plus its offset in the run). On the exact timing's grid
// the engine's own origin; otherwise anchored where the session's first run
// begins and again after a run cut short.
std::int64_t follow_delivery_run(const plan::planned_run& run, bool on_grid = false,
                                 std::uint64_t origin_us = 0);
// The run just started ended early, after done cycles.
void follow_cut(std::uint32_t done);
// The session, or a strobe run on its own, is over: finished or stopped.
void follow_end(bool finished);

} // namespace player
