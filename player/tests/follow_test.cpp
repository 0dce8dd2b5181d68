// --events: what a program following a session reads, checked against the
// simulated port's record of the same run.
#include "json_lines.h"
#include "menu.h"
#include "sim_platform.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Both members come from the same run, so an event's at_us can be matched with a port write of the
// same microsecond.
struct followed {
    sim::run_result run;
    std::vector<json> events;
};

// at() throws when an event has no "event" key, so such a line fails the test instead of leaving a
// gap in the list.
std::vector<std::string> names(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const json& e : events) {
        out.push_back(e.at("event"));
    }
    return out;
}

// The caller must hold a scratch_directory, since the session and events files have relative names
// and some tests read the events file again afterwards.
followed follow(const std::string& session, std::vector<sim::key_press> keys = {},
                bool with_events = true) {
    test_files::write_file("s.session", session);
    // With no countdown the first edge falls at time 0, so event and key times follow from the
    // session's cycles alone.
    std::vector<std::string> args{"player", "--session", "s.session", "--countdown", "0"};
    if (with_events) {
        args.insert(args.end(), {"--events", "events.jsonl"});
    }
    followed f{sim::run_command(player::player_command, args, "", std::move(keys)), {}};
    // The events are read only once the run is over, when the file is complete.
    f.events = json_lines::parse(with_events ? test_files::read_file("events.jsonl") : "");
    return f;
}

constexpr const char* TWO_STEPS = "title Two steps\n"
                                  "# a comment line\n"
                                  "strobe 10 2 S\n"
                                  "slip 10 10.2 2.4 alternating\n";

TEST(Events, FollowASessionToItsEnd) {
    test_files::scratch_directory dir;
    followed f = follow(TWO_STEPS);
    ASSERT_EQ(f.run.status, 0) << f.run.console;
    // Strobe delivers one run and slip three, each as a run and delivered pair inside its step.
    // That puts the second step at index 5 and slip's second run at index 8.
    const std::vector<std::string> expected{
        "session",   "step", "run",       "delivered", "end",       "step", "run",
        "delivered", "run",  "delivered", "run",       "delivered", "end",  "finished"};
    ASSERT_EQ(names(f.events), expected);
    EXPECT_EQ(f.events[0]["title"], "Two steps");
    EXPECT_EQ(f.events[0]["steps"], 2);
    EXPECT_EQ(f.events[1]["line"], 3);
    EXPECT_EQ(f.events[1]["statement"], "strobe 10 2 S");
    EXPECT_EQ(f.events[5]["line"], 4);
    EXPECT_EQ(f.events[5]["statement"], "slip 10 10.2 2.4 alternating");
    const json& second = f.events[8];
    EXPECT_EQ(second["style"], "A");
    EXPECT_EQ(second["half_period_us"], 49000); // 10.1 Hz flashes with 49 ms halves
    EXPECT_DOUBLE_EQ(second["frequency"].get<double>(), 10.2041); // 1000 / 98, to 6 digits
    EXPECT_EQ(second["cycles"], 13); // 1.2 s (a third of 2.4 s) of 98 ms cycles, made whole
    EXPECT_EQ(second["duty"], 50);
    EXPECT_EQ(second["brightness"], 100);
    // Each run starts when its first edge is written.
    for (const json& e : f.events) {
        if (e["event"] != "run") {
            continue;
        }
        const auto at = e["at_us"].get<std::uint64_t>();
        // A nonzero write at that very microsecond is enough, on whichever port; writes of 0 at
        // the same time don't count.
        bool lit_then = false;
        for (const sim::port_record& w : f.run.writes) {
            lit_then = lit_then || (w.at_us == at && w.value != 0);
        }
        EXPECT_TRUE(lit_then) << e.dump();
    }
    // The session's real length is the time to its last edge, as it ran.
    EXPECT_EQ(f.events[0]["real_ms"].get<std::uint64_t>() * 1000, f.run.writes.back().at_us);
    // The plan and the outcome agree because no key cut this run. Its halves are whole
    // milliseconds, so real_ms loses nothing against at_us.
    EXPECT_EQ(f.events.back()["real_ms"], f.events[0]["real_ms"]);
    EXPECT_EQ(f.events.back()["at_us"].get<std::uint64_t>(), f.run.writes.back().at_us);
}

// Numbers carry the precision they have: the frequency from the half-period
// of whole microseconds to six significant digits, percentages the same,
// times in microseconds.
TEST(Events, NumbersCarryThePrecisionTheyHave) {
    test_files::scratch_directory dir;
    followed f = follow("strobe 6 1 S\n");
    ASSERT_EQ(f.run.status, 0) << f.run.console;
    // The raw text is searched because parsing would hide how many digits were written. The comma
    // after the number pins its last digit.
    const std::string text = test_files::read_file("events.jsonl");
    // 6 Hz, classic: 83 ms halves, 6.024096... Hz.
    EXPECT_NE(text.find("\"frequency\":6.0241,"), std::string::npos) << text;
    EXPECT_EQ(text.find("6.02409"), std::string::npos) << text;
    const json& run = f.events[2];
    // 1 s holds 6.02 cycles of 166 ms, and the run is made whole upwards to 7.
    EXPECT_EQ(run["length_us"], 1'162'000); // 7 cycles of 166 ms
    EXPECT_EQ(f.events[0]["real_us"], 1'162'000);
    EXPECT_EQ(f.events.back()["real_us"], 1'162'000);

    followed shaped = follow("timing exact\nduty 33.3\nbrightness 66.6\nstrobe 7.3 1 A\n");
    ASSERT_EQ(shaped.run.status, 0) << shaped.run.console;
    const std::string shaped_text = test_files::read_file("events.jsonl");
    // 68 493 us halves: 7.300016... Hz.
    EXPECT_NE(shaped_text.find("\"frequency\":7.30002,"), std::string::npos) << shaped_text;
    // Neither 33.3 nor 66.6 has an exact binary form, so digits beyond the sixth could show up
    // here.
    EXPECT_NE(shaped_text.find("\"duty\":33.3,"), std::string::npos) << shaped_text;
    EXPECT_NE(shaped_text.find("\"brightness\":66.6}"), std::string::npos) << shaped_text;
}

// Esc comes halfway through the 2 s strobe. Under either rule the cut step gets no end event; esc
// next goes on with the second step, while esc stop closes with stopped in place of finished.
TEST(Events, EscCutsAStepOrStopsTheSession) {
    struct row {
        const char* esc;
        std::vector<std::string> expected;
    };
    // clang-format off
    const row rows[] = {
        // esc rule      events after the first run
        {"esc next\n",   {"cut", "delivered", "step", "run", "delivered", "run", "delivered",
                          "run", "delivered", "end", "finished"}},
        {"esc stop\n",   {"cut", "delivered", "stopped"}},
    };
    // clang-format on
    for (const row& r : rows) {
        test_files::scratch_directory dir;
        followed f = follow(std::string(r.esc) + TWO_STEPS, {sim::key_at(1, 27)});
        ASSERT_EQ(f.run.status, 0) << f.run.console;
        std::vector<std::string> got = names(f.events);
        // The comparison below starts at begin() + 3, past session, step and run, so a shorter
        // list must end the test here.
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), r.expected) << r.esc;
        EXPECT_EQ(f.events[3]["cycles"], 10) << r.esc; // 1 s of 100 ms cycles
        EXPECT_EQ(f.events[3]["at_us"], 1'000'000) << r.esc;
    }
}

// The same session runs with and without --events, with the same Esc, so the path through a cut is
// compared too.
TEST(Events, ChangeNothingElse) {
    test_files::scratch_directory dir;
    followed with = follow(TWO_STEPS, {sim::key_at(1, 27)});
    followed without = follow(TWO_STEPS, {sim::key_at(1, 27)}, false);
    EXPECT_EQ(with.run.console, without.run.console);
    // Equal sizes are required first, because the loop uses one index for both records.
    ASSERT_EQ(with.run.writes.size(), without.run.writes.size());
    for (std::size_t i = 0; i < with.run.writes.size(); ++i) {
        EXPECT_EQ(with.run.writes[i].at_us, without.run.writes[i].at_us);
        EXPECT_EQ(with.run.writes[i].value, without.run.writes[i].value);
    }
}

TEST(Events, AFileThatCannotBeWrittenStopsBeforeTheLight) {
    test_files::scratch_directory dir;
    test_files::write_file("s.session", TWO_STEPS);
    // This calls the player directly because follow() always names a file that can be created.
    // Here the directory is missing, so opening the file fails.
    sim::run_result run = sim::run_command(
        player::player_command,
        {"player", "--session", "s.session", "--countdown", "0", "--events", "no/such/dir/e"}, "");
    EXPECT_EQ(run.status, 2);
    // Even a write of 0 would fail this, so the file has to be opened before the ports are
    // touched.
    EXPECT_TRUE(run.writes.empty());
    EXPECT_EQ(run.console, "");
}

} // namespace
