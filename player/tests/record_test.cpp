// --record, --edges and --sensor: the record of what the light delivered,
// checked against the simulated port's record of the same run.
#include "json_lines.h"
#include "menu.h"
#include "sim_platform.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The strobe gives 2 s at 10 Hz. The slip moves in tenths of a hertz, so it makes three runs, at
// 10, 10.1 and 10.2 Hz, each given 2.4 s / 2 steps = 1.2 s.
constexpr const char* TWO_STEPS = "title Two steps\n"
                                  "strobe 10 2 S\n"
                                  "slip 10 10.2 2.4 alternating\n";

// One simulated run together with the record it left. lines keeps the order of the file and is
// empty when there was no record; of picks the lines whose "record" field is kind, so of("run")[0]
// is the first run.
struct recorded {
    sim::run_result run;
    std::vector<json> lines;
    std::vector<json> of(const std::string& kind) const {
        return json_lines::where(lines, "record", kind);
    }
};

// Saves the session text, plays it with no countdown and reads back the record. All paths are
// relative, so a test has to make its scratch_directory before it calls this.
recorded play(const std::string& session, std::vector<std::string> options,
              std::vector<sim::key_press> keys = {}) {
    test_files::write_file("s.session", session);
    std::vector<std::string> args{"player", "--session", "s.session", "--countdown", "0"};
    args.insert(args.end(), options.begin(), options.end());
    recorded r{sim::run_command(player::player_command, args, "", std::move(keys)), {}};
    // What decides is the file, not the options. A record left by an earlier play in the same
    // directory would be taken for this run's, which is why a test that needs both plays the
    // session without --record first.
    if (std::ifstream("record.jsonl")) {
        r.lines = json_lines::parse(test_files::read_file("record.jsonl"));
    }
    return r;
}

TEST(Record, EachRunAndItsEdgesAsTheyWereWritten) {
    test_files::scratch_directory dir;
    // The reference: the same session without options. Recording must change neither the times nor
    // the values of the port writes.
    const recorded plain = play(TWO_STEPS, {});
    const recorded r = play(TWO_STEPS, {"--record", "record.jsonl", "--edges"});
    ASSERT_EQ(r.run.status, 0) << r.run.console;
    // The light is the same; the console has one line more, at the end.
    ASSERT_EQ(r.run.writes.size(), plain.run.writes.size());
    for (std::size_t i = 0; i < r.run.writes.size(); ++i) {
        EXPECT_EQ(r.run.writes[i].at_us, plain.run.writes[i].at_us);
        EXPECT_EQ(r.run.writes[i].value, plain.run.writes[i].value);
    }
    // 10.2041 Hz is 1000 / 98: at 10.1 and at 10.2 Hz the half-period is cut to 49 ms, so the last
    // two runs produce the same frequency.
    EXPECT_EQ(r.run.console, plain.run.console + "delivered 59 flashes at 10.0000 to 10.2041 Hz; "
                                                 "every edge on time\n");

    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front()["record"], "start");
    EXPECT_EQ(r.lines.back()["record"], "session");
    const std::vector<json> runs = r.of("run");
    ASSERT_EQ(runs.size(), 4u); // the strobe run and the slip's three
    // 10 Hz for 2 s: 20 cycles of two edges; the slip's runs alternate, three
    // edges a cycle (left on; left off and right on; right off).
    const std::uint32_t cycles[] = {20, 13, 13, 13}; // 1.2 s in single precision: 13 cycles
    const std::uint32_t per_cycle[] = {2, 3, 3, 3};
    // The time of each port write, for looking up the recorded edges. A set will do, since several
    // writes can share one microsecond.
    std::set<std::uint64_t> write_times;
    for (const sim::port_record& w : r.run.writes) {
        write_times.insert(w.at_us);
    }
    // The record counts its nanoseconds from the session's time 0, while the port's writes are in
    // microseconds of the simulated clock. This is that time 0 on the clock, in the port's unit.
    const std::uint64_t zero_us = r.of("session")[0]["monotonic_ns"].get<std::uint64_t>() / 1000;
    // Runs must follow each other without a gap, so each start is the planned end of the run
    // before: 0, then 2 s, then 2 s + 13 cycles of 100 ms = 3.3 s.
    std::int64_t start = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const json& run = runs[i];
        EXPECT_EQ(run["run"], i + 1);
        EXPECT_EQ(run["style"], i == 0 ? "S" : "A");
        EXPECT_EQ(run["cycles"], cycles[i]);
        EXPECT_EQ(run["edges_written"], cycles[i] * per_cycle[i]);
        EXPECT_EQ(run["late"]["up_to_10us"], cycles[i] * per_cycle[i]); // virtual time
        EXPECT_EQ(run["worst_late_ns"], 0);
        EXPECT_EQ(run["start_ns"], start);
        EXPECT_EQ(run["end_error_ns"], 0);
        start = run["planned_end_ns"].get<std::int64_t>();
        std::size_t edges = 0;
        // The edges of all four runs come in one list. Their run number counts from 1 while i
        // counts from 0.
        for (const json& edge : r.of("edge")) {
            if (edge["run"] == i + 1) {
                ++edges;
                EXPECT_EQ(edge["written_ns"], edge["planned_ns"]);
                const auto at_us = zero_us + edge["written_ns"].get<std::uint64_t>() / 1000;
                EXPECT_TRUE(write_times.count(at_us)) << edge.dump();
            }
        }
        EXPECT_EQ(edges, cycles[i] * per_cycle[i]);
    }
    const json session = r.of("session")[0];
    EXPECT_EQ(session["finished"], true);
    // 20 + 3 * 13: an alternating cycle lights each eye in turn but counts as one flash.
    EXPECT_EQ(session["flashes"], 59);
    EXPECT_EQ(session["runs"], 4);
    EXPECT_EQ(session["end_error_ns"], 0);
    EXPECT_EQ(session["summary"], "delivered 59 flashes at 10.0000 to 10.2041 Hz; every edge on "
                                  "time");
    // The first edge is the session's time 0: the first write after the countdown.
    EXPECT_EQ(r.of("edge")[0]["planned_ns"], 0);
}

// Esc (27) comes at 1 s, when ten cycles of 100 ms are done. With "esc stop" the slip is not begun
// either, so the record has a single run line.
TEST(Record, EscStopsTheSessionAndTheLineSaysSo) {
    test_files::scratch_directory dir;
    const recorded r = play("esc stop\n" + std::string(TWO_STEPS), {"--record", "record.jsonl"},
                            {sim::key_at(1, 27)});
    ASSERT_EQ(r.run.status, 0);
    const std::vector<json> runs = r.of("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["cut"], true);
    EXPECT_EQ(runs[0]["cycles"], 10);
    // A run cut short has no end to hold against its plan. The field is there but null, since 0
    // would mean that it ended exactly on time.
    EXPECT_TRUE(runs[0]["end_error_ns"].is_null());
    EXPECT_TRUE(r.of("edge").empty()); // only with --edges
    EXPECT_EQ(r.of("session")[0]["finished"], false);
    EXPECT_TRUE(r.run.console.ends_with(
        "\ndelivered 10 flashes at 10.0000 Hz (stopped by Esc); every edge on time\n"))
        << r.run.console;
}

TEST(Record, ShapedLightAndRampsAreRecordedAsPlanned) {
    test_files::scratch_directory dir;
    const recorded r = play("timing exact\n"
                            "brightness 50\n"
                            "strobe 40 1 S\n"
                            "brightness 100\n"
                            "ramp 10 20 2 A\n",
                            {"--record", "record.jsonl"});
    ASSERT_EQ(r.run.status, 0) << r.run.console;
    const std::vector<json> runs = r.of("run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["frequency_hz"], 40.0);
    EXPECT_EQ(runs[0]["brightness"], 50.0);
    EXPECT_EQ(runs[0]["pwm_period_us"], 1000);
    // Each 12.5 ms lit time filled with 1 ms periods: 13 of them lit, 13 dark.
    EXPECT_EQ(runs[0]["edges_written"], 40 * 26);
    EXPECT_EQ(runs[1]["kind"], "ramp");
    EXPECT_EQ(runs[1]["frequency_hz"], 10.0);
    EXPECT_EQ(runs[1]["to_hz"], 20.0);
    // At full brightness the field is left out, not null. A const json may only be indexed by a
    // key it has, so contains has to ask.
    EXPECT_FALSE(runs[1].contains("pwm_period_us"));
    // Exact timing keeps the 25 ms cycle, and 40 of them end at 1 s. Half-periods cut to whole
    // milliseconds (12 instead of 12.5) would move the ramp's start.
    EXPECT_EQ(runs[1]["start_ns"], 1'000'000'000);
    EXPECT_TRUE(runs[1]["written_hz"].is_null()); // a ramp has no one frequency
    EXPECT_EQ(r.of("session")[0]["end_error_ns"], 0);
}

TEST(Record, TheMenusStrobeRunIsASessionOfItsOwn) {
    test_files::scratch_directory dir;
    // Two passes through menu item 2 in one player: 20 Hz for 1 s alternating, then 8 Hz for 1 s
    // simultaneous, then q.
    const sim::run_result run =
        sim::run_command(player::player_command, {"player", "--record", "record.jsonl"},
                         "2\n20\n1\nA\n2\n8\n1\nS\nq\n");
    ASSERT_EQ(run.status, 0);
    const std::vector<json> lines = json_lines::parse(test_files::read_file("record.jsonl"));
    std::vector<std::string> kinds;
    for (const json& line : lines) {
        kinds.push_back(line["record"]);
    }
    // One start line for the whole player, then a run and a session line for each strobe. The
    // order matters here, so the kinds are collected from the whole file.
    EXPECT_EQ(kinds, (std::vector<std::string>{"start", "run", "session", "run", "session"}));
    EXPECT_EQ(lines[2]["summary"], "delivered 20 flashes at 20.0000 Hz; every edge on time");
    // 8 Hz has a half-period of 62 ms, so 1 s takes 9 cycles of 124 ms at 1000 / 124 = 8.0645 Hz.
    EXPECT_EQ(lines[4]["summary"], "delivered 9 flashes at 8.0645 Hz; every edge on time");
    // Each line right after its run, before the menu's banner.
    const std::size_t first = run.console.find("delivered 20 flashes");
    const std::size_t second = run.console.find("delivered 9 flashes");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(run.console.find("(alternatingly)\ndelivered 20 flashes at 20.0000 Hz; every edge "
                               "on time\n"),
              std::string::npos);
}

TEST(Record, EventsCarryEachRunsFigures) {
    test_files::scratch_directory dir;
    const recorded r = play(TWO_STEPS, {"--events", "events.jsonl"});
    ASSERT_EQ(r.run.status, 0);
    const recorded plain = play(TWO_STEPS, {});
    EXPECT_EQ(r.run.console, plain.run.console); // no end line without --record or --sensor
    EXPECT_FALSE(std::ifstream("record.jsonl"));
    std::vector<json> delivered;
    for (const json& event : json_lines::parse(test_files::read_file("events.jsonl"))) {
        // The events file mixes several kinds of line. Only the "delivered" ones, one per run,
        // carry the figures that the record's run lines have.
        if (event["event"] == "delivered") {
            delivered.push_back(event);
        }
    }
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0]["run"], 1);
    EXPECT_EQ(delivered[0]["cycles"], 20);
    EXPECT_EQ(delivered[0]["edges_written"], 40);
    EXPECT_EQ(delivered[0]["late"]["over_1ms"], 0);
    EXPECT_EQ(delivered[0]["at_us"], 2'000'000); // at its end
    // The figures are shared with the record, but an event line is told by its "event" field and
    // must not also look like a record line.
    EXPECT_FALSE(delivered[0].contains("record"));
    EXPECT_EQ(delivered[3]["run"], 4);
}

} // namespace
