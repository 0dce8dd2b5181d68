// The record kept while the light flashes, fed as the engine feeds it (on the
// simulated platform, whose time is virtual: a full ring waits there).
#include "delivery.h"
#include "json_lines.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace delivery;
using json = nlohmann::json;

// The engine's times are in nanoseconds; these are a microsecond, a millisecond and a second in
// them.
constexpr std::int64_t US = 1000;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t S = 1'000'000'000;

std::vector<json> lines_of(const std::string& name) {
    return json_lines::parse(test_files::read_file(name));
}

std::vector<json> of_kind(const std::vector<json>& lines, const std::string& kind) {
    return json_lines::where(lines, "record", kind);
}

// Leaves plan.edges at 0, not known, so the planned count has to come from the edges written and
// swallowed. The end is reckoned from the half period in whole microseconds, not from hz, so that
// it agrees with the deadlines flash() gives: 10 Hz makes 50 000 µs, and ten cycles make one
// second.
run_plan plan_of(std::int64_t start_ns, std::uint32_t cycles, float hz, char style) {
    run_plan plan;
    plan.start_ns = start_ns;
    plan.cycles = cycles;
    plan.frequency_hz = plan.to_hz = hz;
    plan.style = style;
    plan.half_period_us = static_cast<std::int32_t>(500'000 / hz);
    plan.end_ns = start_ns + std::int64_t{cycles} * 2 * plan.half_period_us * US;
    return plan;
}

// A simultaneous run as the engine writes it: each cycle lit, then dark; the
// edges given late (index, ns) are so. Gives the run's planned end.
std::int64_t flash(const run_plan& plan, std::uint32_t cycles_done,
                   std::vector<std::pair<std::uint32_t, std::int64_t>> late = {}) {
    // Only the beginning is told here. The caller ends the run, so a test can first report
    // swallowed edges, or leave the run open.
    run_begins(plan);
    const std::int64_t half = std::int64_t{plan.half_period_us} * US;
    for (std::uint32_t edge = 0; edge < 2 * cycles_done; ++edge) {
        std::int64_t lateness = 0;
        for (const auto& [index, ns] : late) {
            lateness = index == edge ? ns : lateness;
        }
        // Deadlines are counted from the run's start, so one late edge doesn't push back those
        // after it.
        const std::int64_t planned = plan.start_ns + edge * half;
        edge_written(planned, planned + lateness, edge % 2 == 0, edge % 2 == 0);
    }
    // Counts the cycles done, not the plan's: 3 cycles at 20 Hz from 4 s give 4.15 s, though the
    // plan goes on to 4.5 s.
    return plan.start_ns + 2 * half * cycles_done;
}

TEST(LiveRecord, WritesEachRunItsEdgesAndTheSession) {
    test_files::scratch_directory dir;
    settings wanted;
    wanted.record_path = "record.jsonl";
    wanted.edges = true;
    wanted.end_line = true;
    std::string problem;
    ASSERT_TRUE(start(wanted, problem)) << problem;
    EXPECT_TRUE(active());
    // 10 Hz for a second from 3 s, two edges late and two swallowed by a
    // stall; then 20 Hz, cut by Esc after 3 of its 10 cycles.
    const run_plan first = plan_of(3 * S, 10, 10, 'S');
    // The edges are chosen to fall in different bins: 200 µs goes in the one up to 1 ms, 2 ms in
    // the one over it.
    std::int64_t end = flash(first, 10, {{3, 200 * US}, {7, 2 * MS}});
    // Told before run_ends, so that the two count for the first run.
    edges_swallowed(2);
    // The 5 µs past the planned end come back below as end_error_ns.
    run_ends(end + 5 * US, 10, false);
    const run_plan second = plan_of(end, 10, 20, 'A');
    end = flash(second, 3);
    run_ends(end, 3, true);
    const std::string line = session_ends(false);
    stop();
    EXPECT_FALSE(active());
    // The flashes are the 10 of the first run and the 3 done of the second. The worst edge was due
    // 350 ms into the session, which the clock text shows as 0:00:00.
    EXPECT_EQ(line, "delivered 13 flashes at 10.0000 to 20.0000 Hz (stopped by Esc); 2 edges "
                    "late over 100 µs, the worst 2.0 ms at 0:00:00; 2 edges swallowed by stalls");

    const std::vector<json> lines = lines_of("record.jsonl");
    // The start line, 20 edges and their run, 6 edges and their run, then the session: 30 lines,
    // so the runs are at 21 and 28 and the session at 29.
    ASSERT_EQ(lines.size(), 1 + 20 + 1 + 6 + 1 + 1u);
    EXPECT_EQ(lines[0]["record"], "start");
    EXPECT_EQ(lines[0]["edges"], true);
    EXPECT_TRUE(lines[0]["sensor"].is_null());
    // Each run's edges, then the run; the session last.
    EXPECT_EQ(lines[1]["record"], "edge");
    EXPECT_EQ(lines[1]["run"], 1);
    EXPECT_EQ(lines[1]["planned_ns"], 0);
    EXPECT_EQ(lines[1]["lit"], "LR");
    EXPECT_EQ(lines[2]["lit"], "");
    EXPECT_EQ(lines[8]["planned_ns"], 7 * 50 * MS);
    EXPECT_EQ(lines[8]["written_ns"], 7 * 50 * MS + 2 * MS);
    const json& run = lines[21];
    EXPECT_EQ(run["record"], "run");
    EXPECT_EQ(run["run"], 1);
    EXPECT_EQ(run["frequency_hz"], 10.0);
    EXPECT_EQ(run["start_ns"], 0);
    EXPECT_EQ(run["end_error_ns"], 5 * US);
    // The plan gave no count, so it is the 20 written and the 2 swallowed, which holds only
    // because this run went to its end.
    EXPECT_EQ(run["edges_planned"], 22);
    EXPECT_EQ(run["edges_written"], 20);
    EXPECT_EQ(run["edges_swallowed"], 2);
    EXPECT_EQ(run["late"]["up_to_10us"], 18);
    EXPECT_EQ(run["late"]["up_to_1ms"], 1);
    EXPECT_EQ(run["late"]["over_1ms"], 1);
    EXPECT_EQ(run["worst_late_ns"], 2 * MS);
    EXPECT_EQ(run["worst_at_ns"], 350 * MS);
    EXPECT_EQ(lines[22]["run"], 2);
    const json& cut = lines[28];
    EXPECT_EQ(cut["run"], 2);
    EXPECT_EQ(cut["style"], "A");
    // The second run starts at 4 s on the monotonic clock, one second after the session's zero.
    EXPECT_EQ(cut["start_ns"], 1 * S);
    EXPECT_EQ(cut["cut"], true);
    EXPECT_EQ(cut["cycles"], 3);
    EXPECT_EQ(cut["cycles_planned"], 10);
    const json& session = lines[29];
    EXPECT_EQ(session["record"], "session");
    EXPECT_EQ(session["finished"], false);
    // The session's zero as the monotonic clock had it, from which the other lines' times can be
    // turned back.
    EXPECT_EQ(session["monotonic_ns"], 3 * S);
    EXPECT_EQ(session["runs"], 2);
    EXPECT_EQ(session["runs_cut"], 1);
    EXPECT_EQ(session["flashes"], 13);
    EXPECT_EQ(session["edges_written"], 26);
    EXPECT_TRUE(session["edges_planned"].is_null()); // the cut run's is not known
    EXPECT_EQ(session["summary"], line);
}

// Kept outside the test so that the plain function hear can reach it; the test clears it before
// use.
std::vector<json> heard;
void hear(const run_record& run, std::int64_t zero_ns) { heard.push_back(run_json(run, zero_ns)); }

TEST(LiveRecord, EachRunsFiguresGoOnAndEachSessionHasItsSummary) {
    test_files::scratch_directory dir;
    heard.clear();
    settings wanted;
    wanted.on_run = hear;
    std::string problem;
    ASSERT_TRUE(start(wanted, problem)) << problem; // no file, no end line
    // One start serves all three sessions: each session's end must leave the record ready for the
    // next one's first run.
    for (int session = 0; session < 3; ++session) {
        const std::int64_t zero = (10 + session * 100) * S;
        std::int64_t at = zero;
        for (int run = 0; run < 5; ++run) {
            // Edge 1 is late by 0, 30 and 60 µs in the three sessions: the first stays in the
            // lowest bin, the others fall in the one up to 100 µs.
            at = flash(plan_of(at, 4, 8, 'S'), 4, {{1, session * 30 * US}});
            run_ends(at, 4, false);
        }
        EXPECT_EQ(session_ends(true), "");
        // Checked before stop, so session_ends must have handed over all five runs by the time it
        // returns.
        ASSERT_EQ(heard.size(), 5 * static_cast<std::size_t>(session + 1)) << session;
        EXPECT_EQ(heard.back()["run"], 5);
        // Four runs of four cycles at 125 ms come before the fifth, which puts its start at 2 s
        // whichever session it is in.
        EXPECT_EQ(heard.back()["start_ns"], 4 * 4 * 125 * MS); // in the session's own time
        EXPECT_EQ(heard.back()["late"]["up_to_100us"], session > 0 ? 1 : 0);
    }
    stop();
    EXPECT_EQ(heard.size(), 15u);
}

TEST(LiveRecord, ARecordStoppedMidSessionWritesItAsStopped) {
    test_files::scratch_directory dir;
    settings wanted;
    wanted.record_path = "record.jsonl";
    std::string problem;
    ASSERT_TRUE(start(wanted, problem)) << problem;
    const std::int64_t end = flash(plan_of(S, 10, 10, 'S'), 10);
    run_ends(end, 10, false);
    // Four cycles of the ten, and no run_ends or session_ends: stop has to close both, the run as
    // cut with its 8 edges and the session as not finished.
    flash(plan_of(end, 10, 10, 'S'), 4); // never ended
    stop();
    const std::vector<json> lines = lines_of("record.jsonl");
    const std::vector<json> runs = of_kind(lines, "run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]["cut"], true);
    EXPECT_EQ(runs[1]["edges_written"], 8);
    ASSERT_EQ(of_kind(lines, "session").size(), 1u);
    EXPECT_EQ(of_kind(lines, "session")[0]["finished"], false);
    EXPECT_TRUE(of_kind(lines, "edge").empty()); // without --edges
}

TEST(LiveRecord, WhereTimeIsVirtualAFullRingWaits) {
    test_files::scratch_directory dir;
    settings wanted;
    wanted.record_path = "record.jsonl";
    wanted.edges = true;
    std::string problem;
    ASSERT_TRUE(start(wanted, problem)) << problem;
    // An hour at 40 Hz: 288 000 edges, far more than the ring holds.
    const std::int64_t end = flash(plan_of(S, 144'000, 40, 'S'), 144'000);
    run_ends(end, 144'000, false);
    session_ends(true);
    stop();
    const std::vector<json> runs = of_kind(lines_of("record.jsonl"), "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["edges_written"], 288'000);
    // An edge refused by a full ring would be counted here, so 0 shows that the producer waited
    // for room.
    EXPECT_EQ(runs[0]["edges_unrecorded"], 0);
    std::istringstream in(test_files::read_file("record.jsonl"));
    std::size_t edges = 0;
    for (std::string line; std::getline(in, line);) {
        // Matches the line's text, so it relies on "record" being the first key and on there being
        // no spaces between the tokens.
        edges += line.starts_with("{\"record\":\"edge\"") ? 1 : 0;
    }
    EXPECT_EQ(edges, 288'000u);
}

TEST(LiveRecord, NothingIsKeptWithoutStart) {
    // Holds only if the tests run before this one in the same process have stopped their records,
    // as the state belongs to the process and not to a test.
    EXPECT_FALSE(active());
    run_begins(plan_of(S, 1, 1, 'S'));
    edge_written(S, S, true, true);
    edges_swallowed(1);
    run_ends(2 * S, 1, false);
    // With nothing started there is no line to give, even for a session said to have finished.
    EXPECT_EQ(session_ends(true), "");
    stop();
}

TEST(LiveRecord, ARecordThatCannotBeWrittenIsRefused) {
    test_files::scratch_directory dir;
    settings wanted;
    wanted.record_path = "no/such/directory/record.jsonl";
    std::string problem;
    EXPECT_FALSE(start(wanted, problem));
    // The message names the path as it was given, then the system's reason. Its directory is never
    // made, so opening the file must fail.
    EXPECT_EQ(problem, "cannot write the record to no/such/directory/record.jsonl: No such file "
                       "or directory");
    EXPECT_FALSE(active());
}

} // namespace
