// The record of what the light delivered, kept while it flashes: for each
// run its edges against their plan, what a light sensor saw of them, and a
// session's summary (--record, --edges, --sensor, and the per-run figures of
// --events).
//
// The engine calls it from the flashing thread. Times are on the monotonic
// clock in nanoseconds (the simulator's virtual time on the simulated
// platform). In order, for each run:
//
//   run_begins(plan)                           just before its first edge
//   edge_written(planned_ns, written_ns, L, R)  right after each edge's port
//                                              write: its deadline, the clock
//                                              read after the write, and the
//                                              eyes lit from then on
//   edges_swallowed(count)                     edges a stall took the time
//                                              of, planned and never written
//   run_ends(end_ns, cycles_done, cut)         at its end (cut: Esc ended it)
//
// and session_ends(finished) once a session, or a run on its own, is over.
// None of the run's calls allocates, locks or waits (with real time), and
// without a record being kept (start not called) each returns at once. An edge
// call is a few integer operations; with --edges or a sensor it also puts the
// edge in a ring that a thread of the record's own empties. That thread
// matches what the sensor's thread reads to the edges written, writes the
// record's lines (docs/record.md) and hands each run's figures on.
//
// A full ring leaves edges out of the edge list and counts them; it never
// holds the light up. (On the simulated platform, whose time is virtual, the
// light waits for the ring instead.)
#pragma once

#include "figures.h"

#include <cstdint>
#include <string>

namespace delivery {

// What to keep, given once.
struct settings {
    const char* record_path = nullptr; // --record: the record's lines go there; none when null
    bool edges = false;                // --edges: every edge's line too
    std::string sensor;                // --sensor: its name; "" for none
    bool end_line = false;             // a line for the terminal at each session's end
    // Each run's figures once they are known (after the run, with a sensor
    // a few milliseconds after), on the record's thread; zero_ns is its
    // session's time 0.
    void (*on_run)(const run_record& run, std::int64_t zero_ns) = nullptr;
};

// Starts keeping the record: opens its file and the sensor and starts the
// threads. False, with what is wrong in problem, when the file cannot be
// written. A sensor that cannot be read is noted on standard error and left
// out: the record goes on without it.
bool start(const settings& wanted, std::string& problem);

// Writes what is kept (a session that did not end is written as stopped),
// ends the threads, gives the sensor back and closes the file.
void stop();

// Whether a record is kept.
bool active();

// The engine's calls, from the flashing thread.
void run_begins(const run_plan& plan);
void edge_written(std::int64_t planned_ns, std::int64_t written_ns, bool left_lit, bool right_lit);
void edges_swallowed(std::uint32_t count);
void run_ends(std::int64_t end_ns, std::uint32_t cycles_done, bool cut);

// The session is over (finished false: Esc stopped it). Waits until its runs
// and its summary are written, then gives the end line to show ("" when none
// is wanted), without its line end.
std::string session_ends(bool finished);

} // namespace delivery
