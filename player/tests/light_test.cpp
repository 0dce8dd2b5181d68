// The light beyond whole milliseconds: exact half-periods, ramps, rests, duty
// and brightness, from the rules to the port writes of whole sessions.
#include "check_report.h"
#include "figures.h"
#include "flash_run.h"
#include "follow.h"
#include "json_lines.h"
#include "session_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include <string>
#include <vector>

namespace {

// Each eye on a register of its own, so that the writes tell them apart.
constexpr channel_pair TWO_PORTS = {{DATA_PORT, 0x0F}, {CONTROL_PORT, 0x02}};

flash_run run_session_text(const std::string& text, channel_pair pair = TWO_PORTS,
                           std::vector<sim::key_press> keys = {},
                           std::vector<sim::stall> stalls = {}) {
    const session_file file = parse_session_text(text);
    EXPECT_TRUE(file.errors.empty()) << error_lines("f", file.errors);
    return simulate(
        [&] {
            player::run_session(file.program());
            return 0;
        },
        std::move(keys), pair, std::move(stalls));
}

TEST(ExactTiming, HalfPeriodsToTheNearestMicrosecond) {
    struct row {
        float hz;
        std::int32_t exact_us;
        std::int32_t classic_us;
        const char* flashes; // exact, %.4f
    };
    // clang-format off
    const row rows[] = {
        // Hz    exact       classic     flashes at
        {40,     12'500,     12'000,     "40.0000"},
        {15.1f,  33'113,     33'000,     "15.0998"},
        {15,     33'333,     33'000,     "15.0001"},
        {0.1f,   5'000'000,  4'999'000,  "0.1000"}, // classic: 0.1f is over 0.1
        {500,    1'000,      1'000,      "500.0000"},
        {3,      166'667,    166'000,    "3.0000"}, // 166 666.67 rounds up
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.hz);
        EXPECT_EQ(half_period_us(r.hz, flash_timing::exact), r.exact_us);
        EXPECT_EQ(half_period_us(r.hz, flash_timing::classic), r.classic_us);
        char text[32];
        std::snprintf(text, sizeof text, "%.4f",
                      static_cast<double>(flash_hz(r.exact_us, flash_timing::exact)));
        EXPECT_STREQ(text, r.flashes);
    }
    // Halves go up: 500 000 / 400 000 Hz is 1.25 us, 500 000 / 200 000 is 2.5.
    EXPECT_EQ(half_period_us(400'000, flash_timing::exact), 1);
    EXPECT_EQ(half_period_us(200'000, flash_timing::exact), 3);
}

TEST(ExactTiming, StrobeFortyHertzIsTwoHundredCyclesOf25ms) {
    const flash_run run = run_session_text("timing exact\nstrobe 40 5 S\n");
    EXPECT_NE(run.console.find("40.0000Hz brain pulse [5.0000s]  (simultaneously)"),
              std::string::npos);
    for (const light_channel& eye : {TWO_PORTS.left, TWO_PORTS.right}) {
        const std::vector<stretch> lit = lit_stretches(run.writes, eye);
        ASSERT_EQ(lit.size(), 200u);
        for (std::size_t i = 0; i < lit.size(); ++i) {
            ASSERT_EQ(lit[i], (stretch{i * 25'000, i * 25'000 + 12'500})) << i;
        }
    }
    EXPECT_EQ(run.end_us, 5'000'000u);
}

TEST(Ramp, EachCycleAtTheLinesFrequencyAtItsStart) {
    ramp_walk walk{10, 5, 20, flash_timing::exact};
    std::vector<std::int32_t> halves;
    std::uint64_t at = 0;
    for (std::int32_t h = walk.next(); h > 0; h = walk.next()) {
        // Each cycle's half-period is that of the line's frequency where it starts.
        const float hz = 10 - 5 * static_cast<float>(static_cast<long double>(at) / 20e6L);
        EXPECT_NEAR(h, 500'000.0 / hz, 0.5 + 1e-3) << halves.size();
        halves.push_back(h);
        at += 2 * static_cast<std::uint64_t>(h);
    }
    ASSERT_GT(halves.size(), 100u);
    EXPECT_EQ(halves.front(), 50'000);
    EXPECT_TRUE(std::is_sorted(halves.begin(), halves.end())); // ever longer
    EXPECT_GT(halves.back(), 98'000);
    EXPECT_LT(halves.back(), 100'000);
    // It ends with the first cycle that reaches 20 s: within one cycle of it.
    EXPECT_GE(at, 20'000'000u);
    EXPECT_LT(at - 2 * static_cast<std::uint64_t>(halves.back()), 20'000'000u);
    EXPECT_EQ(walk.at_us, at);
}

TEST(Ramp, ASessionRampLengthensItsHalfPeriodsAndEndsAtItsWrittenTime) {
    const flash_run run = run_session_text("timing exact\nramp 10 5 20 A\n");
    EXPECT_NE(
        run.console.find("\nRamping from 10.0000Hz to 5.0000Hz [20.0000s] (alternating)...\n"),
        std::string::npos);
    EXPECT_EQ(run.console.find("brain pulse"), std::string::npos); // one banner only
    const std::vector<stretch> left = lit_stretches(run.writes, TWO_PORTS.left);
    const std::vector<stretch> right = lit_stretches(run.writes, TWO_PORTS.right);
    ASSERT_GT(left.size(), 100u);
    // The last cycle is cut at 20 s: in its first half the left eye's lit
    // time, in its second the right eye's.
    ASSERT_GE(left.size(), right.size());
    ASSERT_LE(left.size(), right.size() + 1);
    EXPECT_EQ(left.front(), (stretch{0, 50'000}));
    EXPECT_EQ(right.front(), (stretch{50'000, 100'000}));
    for (std::size_t i = 0; i + 1 < left.size(); ++i) {
        // Lit half a cycle each, the right eye from its middle.
        const std::uint64_t half = left[i].to - left[i].from;
        if (i + 1 < right.size()) {
            ASSERT_EQ(right[i], (stretch{left[i].to, left[i].to + half})) << i;
        }
        if (i > 0) {
            ASSERT_GE(half, left[i - 1].to - left[i - 1].from) << i;
        }
    }
    EXPECT_LE(std::max(left.back().to, right.back().to), 20'000'000u);
    EXPECT_EQ(run.end_us, 20'000'000u);
    // --check tells the same length.
    const std::string report = session_report(parse_session_text("timing exact\nramp 10 5 20 A\n"));
    EXPECT_NE(report.find("real length: 0:00:20.000\n"), std::string::npos) << report;
}

// The exact timing keeps each edge on the session's grid: a stall swallows
// the edges whose time it overran, the next one comes on time, and the run
// ends on plan; the classic timing counts on from the late wait, as always.
TEST(Grid, AStallSwallowsEdgesAndTheSessionEndsOnPlan) {
    struct row {
        const char* text;
        std::vector<sim::stall> stalls;
        std::uint64_t swallowed; // edges
        std::uint64_t late_us;   // the end against the plan
    };
    // clang-format off
    const row rows[] = {
        // text                                         stalls (at, held)          swallowed  late
        {"timing exact\nstrobe 40 5 S\n",              {},                        0,         0},
        // Held from just before the edge at 1 s to past the next one's start.
        {"timing exact\nstrobe 40 5 S\n",              {{999'900, 13'000}},       1,         0},
        // Three cycles swallowed whole, then a late one written at once.
        {"timing exact\nstrobe 40 5 S\n",              {{1'000'000, 80'000}},     6,         0},
        // Late by 2 ms only; a stall in a rest; one that overruns a ramp's edge.
        {"timing exact\nstrobe 40 1 A\nrest 2\nramp 20 10 2 S\n",
                                                       {{500'000, 2'000}, {2'000'000, 500'000},
                                                        {3'200'000, 40'000}},     1,         0},
        // Classic: the wait in the stall ends 4.9 ms late, and those after it
        // count on from there.
        {"strobe 40 5 S\n",                            {{999'900, 13'000}},       0,         4'900},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        SCOPED_TRACE(r.stalls.size());
        plan::session_figures planned;
        plan::survey(parse_session_text(r.text).program(), planned);
        const std::uint64_t before = player::grid_edges_swallowed;
        const flash_run run = run_session_text(r.text, TWO_PORTS, {}, r.stalls);
        EXPECT_EQ(player::grid_edges_swallowed - before, r.swallowed);
        EXPECT_EQ(run.end_us, planned.real_us + r.late_us);
        if (r.stalls.empty() || std::string(r.text).starts_with("strobe")) {
            continue;
        }
        // After the first stall every write is at a planned edge: a multiple
        // of the half-period from the start, or a write at the end of a stall.
        for (const sim::port_record& w : run.writes) {
            const bool on_grid = w.at_us >= 5'000'000 || w.at_us % 12'500 == 0 ||
                                 std::string(r.text).find("ramp") != std::string::npos;
            const bool after_stall =
                std::any_of(r.stalls.begin(), r.stalls.end(),
                            [&](const sim::stall& s) { return w.at_us == s.at_us + s.held_us; });
            EXPECT_TRUE(on_grid || after_stall) << w.at_us;
        }
    }
}

// The record of the delivery counts what a stall did on the grid: the edges
// it swallowed, the late one after it, and the run's end on plan.
TEST(Grid, TheRecordCountsWhatAStallDid) {
    test_files::scratch_directory dir;
    std::string problem;
    ASSERT_TRUE(player::follow_delivery("record.jsonl", false, "", problem)) << problem;
    run_session_text("timing exact\nstrobe 40 5 S\n", TWO_PORTS, {}, {{1'000'000, 80'000}});
    player::follow_close();
    const std::vector<nlohmann::json> runs = json_lines::where(
        json_lines::parse(test_files::read_file("record.jsonl")), "record", "run");
    ASSERT_FALSE(runs.empty());
    const nlohmann::json& run = runs.back();
    EXPECT_EQ(run["edges_planned"], 400);
    EXPECT_EQ(run["edges_swallowed"], 6);
    EXPECT_EQ(run["edges_written"], 394);
    EXPECT_EQ(run["late"]["over_1ms"], 1); // the edge the stall ended in
    EXPECT_EQ(run["late"]["up_to_10us"], 393);
    EXPECT_EQ(run["worst_late_ns"], 5'000'000); // 80 ms in, 75 ms after the edge it overran
    EXPECT_EQ(run["end_error_ns"], 0);
}

TEST(Rest, DarkForItsTimeAndEscEndsIt) {
    const flash_run run = run_session_text("timing exact\nstrobe 10 1 S\nrest 3\nstrobe 10 1 S\n");
    EXPECT_NE(run.console.find("\nResting in the dark [3.0000s]...\n"), std::string::npos);
    const std::vector<stretch> lit = lit_stretches(run.writes, TWO_PORTS.left);
    ASSERT_EQ(lit.size(), 20u);
    EXPECT_EQ(lit[9].to, 950'000u);
    EXPECT_EQ(lit[10].from, 4'000'000u); // the second run starts after 1 s + 3 s of dark
    EXPECT_EQ(run.end_us, 5'000'000u);
    // Esc in the rest ends it, and with esc next the session goes on.
    const flash_run cut = run_session_text("esc next\nstrobe 10 1 S\nrest 3\nstrobe 10 1 S\n",
                                           TWO_PORTS, {sim::key_at(2, 27)});
    const std::vector<stretch> after = lit_stretches(cut.writes, TWO_PORTS.left);
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after[10].from, 2'000'000u);
}

TEST(Duty, LitItsShareInBothStyles) {
    struct row {
        const char* text;
        std::vector<stretch> left; // of the first two cycles
        std::vector<stretch> right;
    };
    // clang-format off
    const row rows[] = {
        // 10 Hz: cycles of 100 000 us
        {"timing exact\nduty 25\nstrobe 10 0.2 S",
         {{0, 25'000}, {100'000, 125'000}}, {{0, 25'000}, {100'000, 125'000}}},
        {"timing exact\nduty 25\nstrobe 10 0.2 A",
         {{0, 25'000}, {100'000, 125'000}}, {{50'000, 75'000}, {150'000, 175'000}}},
        // Above 50 the eyes overlap; the right eye's last lit time is cut at the run's end.
        {"timing exact\nduty 75\nstrobe 10 0.2 A",
         {{0, 75'000}, {100'000, 175'000}}, {{50'000, 125'000}, {150'000, 200'000}}},
        // Classic timing rounds the lit time to whole milliseconds, truncated.
        {"duty 33.3\nstrobe 10 0.15 S",
         {{0, 33'000}, {100'000, 133'000}}, {{0, 33'000}, {100'000, 133'000}}},
        {"timing exact\nduty 33.3\nstrobe 10 0.2 S",
         {{0, 33'300}, {100'000, 133'300}}, {{0, 33'300}, {100'000, 133'300}}},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const flash_run run = run_session_text(r.text);
        EXPECT_EQ(lit_stretches(run.writes, TWO_PORTS.left), r.left);
        EXPECT_EQ(lit_stretches(run.writes, TWO_PORTS.right), r.right);
        EXPECT_EQ(run.end_us, 200'000u);
    }
}

TEST(Duty, OverlapOnOneRegisterKeepsTheOtherEyeLit) {
    // Both eyes on the data register: while both are lit it holds both.
    constexpr channel_pair ONE_PORT = {{DATA_PORT, 0x0F}, {DATA_PORT, 0xF0}};
    const flash_run run = run_session_text("timing exact\nduty 75\nstrobe 10 0.2 A", ONE_PORT);
    EXPECT_EQ(lit_stretches(run.writes, ONE_PORT.left),
              (std::vector<stretch>{{0, 75'000}, {100'000, 175'000}}));
    EXPECT_EQ(lit_stretches(run.writes, ONE_PORT.right),
              (std::vector<stretch>{{50'000, 125'000}, {150'000, 200'000}}));
}

TEST(Pwm, FiftyPercentLightsHalfOfEachPeriodInsideEachLitTime) {
    const flash_run run = run_session_text("timing exact\nbrightness 50\nstrobe 10 0.2 S\n");
    const std::vector<stretch> lit = lit_stretches(run.writes, TWO_PORTS.left);
    // Two lit times of 50 000 us, each 50 PWM periods of 1 000 us lit 500.
    ASSERT_EQ(lit.size(), 100u);
    for (std::size_t i = 0; i < lit.size(); ++i) {
        const std::uint64_t from = i / 50 * 100'000 + i % 50 * 1'000;
        ASSERT_EQ(lit[i], (stretch{from, from + 500})) << i;
    }
    EXPECT_EQ(run.end_us, 200'000u);
    // Alternating, each eye's periods count from its own lit edge.
    const flash_run alt =
        run_session_text("timing exact\nbrightness 50\npwm 250\nstrobe 10 0.1 A\n");
    ASSERT_FALSE(lit_stretches(alt.writes, TWO_PORTS.right).empty());
    EXPECT_EQ(lit_stretches(alt.writes, TWO_PORTS.right).front(), (stretch{50'000, 52'000}));
    EXPECT_EQ(lit_stretches(alt.writes, TWO_PORTS.right).size(), 13u); // 12.5 periods, cut
}

TEST(Brightness, GlidesAcrossSteps) {
    // From 100 % at 0 s down to 20 % over 4 s: 2 s in the first step, 2 in the second.
    // On the port: each PWM period lit for the brightness at its start.
    const flash_run run = run_session_text(
        "timing exact\nbrightness 20 over 4\nstrobe 10 2 S\nstrobe 10 4 S\n", TWO_PORTS);
    const std::vector<stretch> lit = lit_stretches(run.writes, TWO_PORTS.left);
    auto lit_at = [&](std::uint64_t from) {
        for (const stretch& s : lit) {
            if (s.from == from) {
                return s.to - s.from;
            }
        }
        return std::uint64_t{0};
    };
    EXPECT_EQ(lit_at(1'000'000), 800u);
    EXPECT_EQ(lit_at(3'000'000), 400u);
    EXPECT_EQ(lit_at(5'000'000), 200u);
    EXPECT_EQ(run.end_us, 6'000'000u);
}

TEST(Check, ReportsTheNewStepsAndTheSensitiveBand) {
    const session_file file = parse_session_text("timing exact\nbrightness 50\nstrobe 20 10 S\n"
                                                 "rest 5\nramp 30 10 10 A\nstrobe 40 1 S\n");
    ASSERT_TRUE(file.errors.empty());
    const std::string report = session_report(file);
    EXPECT_NE(report.find("flash range: 10.1"), std::string::npos) << report; // a cycle's start
    EXPECT_NE(report.find(" Hz to 40.0000 Hz\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\ntiming: exact (to the microsecond)\n"), std::string::npos);
    EXPECT_NE(report.find("\nbrightness: 50 % to 50 %\n"), std::string::npos);
    // 10 s at 20 Hz and about half the ramp (25 Hz down to 15 Hz).
    const std::size_t at = report.find("\n15 to 25 Hz: 0:00:1");
    ASSERT_NE(at, std::string::npos) << report;
    const double band_s = std::stod(report.substr(at + 19, 6));
    EXPECT_NEAR(band_s, 15.0, 0.2);
    // Files without the new statements read as they always did.
    const std::string classic = session_report(parse_session_text("strobe 20 10 S\n"));
    EXPECT_EQ(classic.find("timing:"), std::string::npos);
}

TEST(Sound, FollowsExactHalfPeriodsLitTimesAndRamps) {
    const session_file file =
        parse_session_text("timing exact\nduty 25\nstrobe 40 1 S\nramp 10 5 4 A\n");
    ASSERT_TRUE(file.errors.empty());
    simulate([&] {
        player::run_session(file.program());
        return 0;
    });
    const std::vector<sound::scheduled_run>& runs = sim::light_schedule().runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].half_period_us, 12'500);
    EXPECT_EQ(runs[0].lit_us, 6'250);
    EXPECT_EQ(runs[0].next_half_period_us, 50'000);
    EXPECT_TRUE(runs[1].ramps);
    EXPECT_EQ(sound::end_ns(runs[1]), static_cast<std::int64_t>(sim::now_us()) * 1000);
}

} // namespace
