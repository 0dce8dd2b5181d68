// A run against its plan, a session's sum, their lines and the end line.
#include "figures.h"

#include <gtest/gtest.h>

namespace {

using namespace delivery;
using json = nlohmann::ordered_json;

constexpr std::int64_t US = 1000;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t S = 1'000'000'000;
// Kept away from 0, so a time still on the monotonic clock differs by 7 s from the same time
// counted from the session's start.
constexpr std::int64_t ZERO = 7 * S; // the session's time 0 on the monotonic clock

// A 40 Hz run of cycles from start_ns (session time), its edges on time but
// those given late (edge index, lateness).
run_record run_at_40(std::int64_t start_ns, std::uint32_t cycles,
                     std::vector<std::pair<std::uint32_t, std::int64_t>> late = {}) {
    // At 40 Hz a cycle lasts 25 ms and holds two edges 12.5 ms apart, so edge n is due n * 12.5 ms
    // after the start: 400 cycles give 800 edges over 10 s. plan.edges is not set here; a test
    // that needs it sets it.
    run_record run;
    run.plan.start_ns = ZERO + start_ns;
    run.plan.end_ns = run.plan.start_ns + cycles * 25 * MS;
    run.plan.cycles = cycles;
    run.plan.frequency_hz = 40;
    run.plan.to_hz = 40;
    run.plan.half_period_us = 12'500;
    for (std::uint32_t edge = 0; edge < 2 * cycles; ++edge) {
        std::int64_t lateness = 0;
        for (const auto& [index, ns] : late) {
            lateness = index == edge ? ns : lateness;
        }
        // edge * 12'500 is worked out in 32 bits before US widens it, so the edge index may go up
        // to 343 597. The longest run here ends at edge 215 999, a product of 2 699 987 500.
        const std::int64_t planned = run.plan.start_ns + edge * 12'500 * US;
        count_edge(run.edges, planned, planned + lateness);
    }
    run.end_ns = run.plan.end_ns;
    run.cycles_done = cycles;
    return run;
}

session_record session_of(const std::vector<run_record>& runs) {
    session_record session;
    for (const run_record& run : runs) {
        add_run(session, run);
    }
    return session;
}

TEST(EndLine, SaysWhatWasDelivered) {
    // 45 minutes at 40 Hz, three edges late by more than 100 µs.
    run_record long_run = run_at_40(
        0, 108'000, {{20, 300 * US}, {144'250, 1'400 * US}, {200'000, 800 * US}, {7, 50 * US}});
    // Edge 144 250 is due at 1 803.125 s, hence 0:30:03. Edge 7 is late by only 50 µs, so three of
    // the four late edges pass the 100 µs mark.
    session_record slipping = session_of({long_run});
    slipping.edges.swallowed = 0;

    run_record on_time = run_at_40(0, 400);
    // 12 µs is past the first bin, which ends at 10 µs, yet below 100 µs: too late for "every edge
    // on time", but no edge to count as late. Edge 3 is due at 37.5 ms, which the clock shows as
    // 0:00:00.
    run_record near = run_at_40(0, 400, {{3, 12 * US}});
    run_record other = run_at_40(10 * S, 40);
    // Only the plan changes; the edges stay 12.5 ms apart. The 20.0000 in the expected range thus
    // comes from the planned frequencies and not from the written edges.
    other.plan.frequency_hz = other.plan.to_hz = 20;
    run_record stalled = run_at_40(0, 400, {{100, 2 * MS}});
    stalled.edges.swallowed = 1;
    stalled.edges.unrecorded = 35;
    run_record cut = run_at_40(0, 400);
    // The tally still holds all 800 edges and the plan 400 cycles, so the 120 flashes of the line
    // come from cycles_done.
    cut.cycles_done = 120;
    cut.cut = true;
    session_record stopped = session_of({cut});
    stopped.finished = false;

    const struct {
        session_record session;
        std::string line;
    } cases[] = {
        {slipping, "delivered 108 000 flashes at 40.0000 Hz; 3 edges late over 100 µs, the "
                   "worst 1.4 ms at 0:30:03"},
        {session_of({on_time}), "delivered 400 flashes at 40.0000 Hz; every edge on time"},
        {session_of({near}),
         "delivered 400 flashes at 40.0000 Hz; no edge late over 100 µs, the worst 12 µs at "
         "0:00:00"},
        {session_of({on_time, other}),
         "delivered 440 flashes at 20.0000 to 40.0000 Hz; every edge on time"},
        {session_of({stalled}),
         "delivered 400 flashes at 40.0000 Hz; 1 edge late over 100 µs, the worst 2.0 ms at "
         "0:00:01; 1 edge swallowed by stalls; 35 edges left out of the record (it could not "
         "keep up)"},
        {stopped, "delivered 120 flashes at 40.0000 Hz (stopped by Esc); every edge on time"},
        {session_record{}, "delivered 0 flashes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(end_line(c.session), c.line);
    }
}

TEST(EndLine, WithASensor) {
    session_record session = session_of({run_at_40(0, 200)});
    session.sensed = true;
    session.sensor.written = 400;
    session.sensor.seen = 397;
    // 396 of 400 matched leaves 4 missed, and 397 seen less 396 matched leaves 1 not written. The
    // 400 are the 200 cycles counted on each of two lines.
    session.sensor.matched = 396;
    session.sensor.latency_median_ns = 300 * US;
    session.sensor.latency_p99_ns = 352 * US;
    session.sensor.seen_intervals = 394;
    session.sensor.seen_span_ns = 394 * 25 * MS; // two lines, each 197 intervals
    EXPECT_EQ(end_line(session),
              "delivered 200 flashes at 40.0000 Hz; every edge on time; the sensor saw 396 of "
              "400 flashes (4 missed, 1 not written), 300 µs after the write (p99 352 µs), at "
              "40.0000 Hz");
    // With nothing seen there is no latency and no rate, so the line ends after the counts.
    session.sensor = {};
    session.sensor.written = 400;
    EXPECT_EQ(end_line(session), "delivered 200 flashes at 40.0000 Hz; every edge on time; the "
                                 "sensor saw 0 of 400 flashes (400 missed, 0 not written)");
}

TEST(EndLine, TheWrittenFrequencyShowsASlide) {
    // Every edge from the 101st on 1 ms late: the run took 1 ms longer.
    run_record run = run_at_40(0, 200);
    // Empties the tally that run_at_40 filled; otherwise the 400 edges counted below would come on
    // top of it.
    run.edges = {};
    for (std::uint32_t edge = 0; edge < 400; ++edge) {
        const std::int64_t planned = run.plan.start_ns + edge * 12'500 * US;
        count_edge(run.edges, planned, planned + (edge >= 100 ? 1 * MS : 0));
    }
    // Planned, the first and last edges lie 399 * 12.5 ms = 4 987.5 ms apart; written, 4 988.5 ms.
    // That gives 40 * 4 987.5 / 4 988.5 = 39.9920 Hz.
    const double expected = 40.0 * (399 * 12.5e-3) / (399 * 12.5e-3 + 1e-3);
    EXPECT_NEAR(written_hz(run), expected, 1e-9);
    EXPECT_EQ(end_line(session_of({run})).substr(0, 40),
              "delivered 200 flashes at 39.9920 Hz; 300");
}

TEST(Texts, CountsDurationsAndTimes) {
    EXPECT_EQ(count_text(0), "0");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(count_text(1000), "1 000");
    EXPECT_EQ(count_text(108'000), "108 000");
    EXPECT_EQ(count_text(1'234'567), "1 234 567");
    // Several pairs straddle a point where rounding changes the form: 9 949 ns keeps its decimal,
    // while 9 950 ns would round to 10.0 and drops it; 999 500 ns rounds to 1 000 µs and so moves
    // on to milliseconds.
    const struct {
        std::int64_t ns;
        const char* text;
    } durations[] = {
        {0, "0.0 µs"},
        {300, "0.3 µs"},
        {9'949, "9.9 µs"},
        {9'950, "10 µs"},
        {850'000, "850 µs"},
        {999'499, "999 µs"},
        {999'500, "1.0 ms"},
        {1'400'000, "1.4 ms"},
        {999'949'999, "999.9 ms"},
        {999'950'000, "1.00 s"},
        {12'345'000'000, "12.35 s"},
    };
    for (const auto& d : durations) {
        EXPECT_EQ(duration_text(d.ns), d.text) << d.ns;
    }
    EXPECT_EQ(clock_text(0), "0:00:00");
    // The clock cuts the fraction off and does not round: 723.999 s stays at 12 min 3 s.
    EXPECT_EQ(clock_text(723 * S + 999 * MS), "0:12:03");
    EXPECT_EQ(clock_text(3 * 3600 * S + 5 * S), "3:00:05");
}

TEST(RecordLines, ARunAgainstItsPlan) {
    run_record run = run_at_40(5 * S, 200, {{3, 150 * US}});
    run.index = 2;
    run.plan.edges = 400;
    run.end_ns += 12 * US;
    json line = run_json(run, ZERO);
    EXPECT_EQ(line["record"], "run");
    EXPECT_EQ(line["run"], 2);
    EXPECT_EQ(line["kind"], "flash");
    EXPECT_EQ(line["frequency_hz"], 40.0);
    EXPECT_FALSE(line.contains("to_hz"));
    EXPECT_EQ(line["style"], "S");
    EXPECT_EQ(line["start_ns"], 5 * S);
    EXPECT_EQ(line["planned_end_ns"], 10 * S);
    EXPECT_EQ(line["end_ns"], 10 * S + 12 * US);
    EXPECT_EQ(line["end_error_ns"], 12 * US);
    EXPECT_EQ(line["cycles_planned"], 200);
    EXPECT_EQ(line["cycles"], 200);
    EXPECT_EQ(line["edges_planned"], 400);
    EXPECT_EQ(line["edges_written"], 400);
    EXPECT_EQ(line["late"]["up_to_10us"], 399);
    EXPECT_EQ(line["late"]["up_to_1ms"], 1);
    EXPECT_EQ(line["worst_late_ns"], 150 * US);
    EXPECT_EQ(line["worst_at_ns"], 5 * S + 3 * 12'500 * US);
    EXPECT_FALSE(line.contains("sensor"));

    // Cut by Esc, with no count of edges from the engine: neither known.
    run.cut = true;
    run.plan.edges = 0;
    run.cycles_done = 50;
    line = run_json(run, ZERO);
    EXPECT_TRUE(line["edges_planned"].is_null());
    EXPECT_TRUE(line["end_error_ns"].is_null());
    // Run to its end: all it wrote and all that stalls swallowed.
    run.cut = false;
    run.edges.swallowed = 4;
    // plan.edges is still 0, so the total is 400 written + 4 swallowed.
    EXPECT_EQ(run_json(run, ZERO)["edges_planned"], 404);
}

TEST(RecordLines, ASessionSumsItsRuns) {
    run_record first = run_at_40(0, 200, {{10, 2 * MS}});
    run_record second = run_at_40(5 * S, 200);
    second.end_ns += 40 * US;
    session_record session = session_of({first, second});
    // session_of sets no zero itself: it comes out of add_run, and the first run is planned to
    // start at ZERO.
    EXPECT_EQ(session.zero_ns, ZERO);
    json line = session_json(session);
    EXPECT_EQ(line["record"], "session");
    EXPECT_EQ(line["monotonic_ns"], ZERO);
    EXPECT_EQ(line["runs"], 2);
    EXPECT_EQ(line["flashes"], 400);
    EXPECT_EQ(line["edges_written"], 800);
    EXPECT_EQ(line["late"]["over_1ms"], 1);
    EXPECT_EQ(line["worst_at_ns"], 10 * 12'500 * US);
    EXPECT_EQ(line["planned_end_ns"], 10 * S);
    // The session's end is that of its last run: planned at 5 s + 200 * 25 ms, reached 40 µs
    // later.
    EXPECT_EQ(line["end_error_ns"], 40 * US);
    EXPECT_EQ(line["summary"], end_line(session));
}

TEST(RecordLines, EdgesAndSeenFlashes) {
    // The times are put on the session's clock by taking ZERO away. edge_line's text carries its
    // own newline, unlike the dump of seen_json.
    EXPECT_EQ(edge_line(3, ZERO + 25 * MS, ZERO + 25 * MS + 1'234, true, false, ZERO),
              "{\"record\":\"edge\",\"run\":3,\"planned_ns\":25000000,\"written_ns\":25001234,"
              "\"lit\":\"L\"}\n");
    EXPECT_EQ(edge_line(1, ZERO, ZERO, false, false, ZERO),
              "{\"record\":\"edge\",\"run\":1,\"planned_ns\":0,\"written_ns\":0,\"lit\":\"\"}\n");
    EXPECT_EQ(seen_json(2, 1, {ZERO + 5 * MS, NO_TIME}, ZERO).dump(),
              "{\"record\":\"seen\",\"run\":2,\"line\":1,\"written_ns\":5000000,\"seen_ns\":null}");
}

} // namespace
