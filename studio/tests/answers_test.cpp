// The studio's answers: the player's reader and report, as the page gets them.
#include "check_report.h"
#include "session_file.h"
#include "studio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string built_in(const char* name) {
    std::ifstream in(std::string(SESSIONS_DIR) + "/" + name + ".session", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Answers, ErrorsComeWithTheirLines) {
    const studio::json answer = studio::check_answer("title T\nstrobe 10 1:00 S\nstrobe 10 1:00 X\n"
                                                     "slip 1 2 3\n");
    ASSERT_EQ(answer["errors"].size(), 2u);
    EXPECT_EQ(answer["errors"][0]["line"], 3);
    EXPECT_EQ(answer["errors"][1]["line"], 4);
    EXPECT_FALSE(answer.contains("chart"));
    EXPECT_FALSE(answer.contains("figures"));
}

TEST(Answers, FiguresAreTheCheckReport) {
    const std::string text = built_in("delta-force");
    const studio::json answer = studio::check_answer(text);
    ASSERT_TRUE(answer["errors"].empty());
    EXPECT_EQ(answer["report"], session_report(parse_session_text(text)));
    bool real_length = false;
    for (const studio::json& figure : answer["figures"]) {
        if (figure[0] == "real length") {
            real_length = true;
            EXPECT_NE(answer["report"].get<std::string>().find("real length: " +
                                                               figure[1].get<std::string>()),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(real_length);
    // Delta Force ends with 30 s at 20 Hz, after a slip from 2 up to 20 Hz.
    EXPECT_EQ(answer["figures"].back()[0], "15 to 25 Hz");
    EXPECT_GT(answer["figures"].back()[1].get<std::string>(), "0:00:30.000");
}

// A ramp counts each of its cycles at its own frequency: the studio's time
// between 15 and 25 Hz is the one --check reports.
TEST(Answers, TheSensitiveBandTimeIsTheReports) {
    const studio::json answer =
        studio::check_answer("timing exact\nramp 10 30 60 S\nstrobe 20 30 S\n");
    ASSERT_TRUE(answer["errors"].empty());
    const std::string report = answer["report"];
    const std::size_t line = report.find("15 to 25 Hz: ");
    ASSERT_NE(line, std::string::npos) << report;
    const std::string reported = report.substr(line + 13, report.find('\n', line) - line - 13);
    // One row for it, the report's own.
    std::size_t rows = 0;
    for (const studio::json& figure : answer["figures"]) {
        if (figure[0].get<std::string>().find("25 Hz") != std::string::npos) {
            ++rows;
            EXPECT_EQ(figure[0], "15 to 25 Hz");
            EXPECT_EQ(figure[1], reported);
        }
    }
    EXPECT_EQ(rows, 1u);
    EXPECT_GT(reported, "0:00:50.000"); // a half of the ramp, and the strobe run
}

// An answer nobody waits for any more is given up: null, for the check and
// the chart alike.
// The chart carries the plan's lanes: the brightness always, the sound's for
// a session that plays sound, their kinds named.
TEST(Answers, TheChartHasLanesForTheBrightnessAndTheSound) {
    const studio::json quiet = studio::check_answer("strobe 10 10 S\n");
    ASSERT_TRUE(quiet["errors"].empty());
    EXPECT_FALSE(quiet["chart"]["sounds"]);
    EXPECT_EQ(quiet["chart"]["lanes"]["brightness"].size(), 1u);
    EXPECT_TRUE(quiet["chart"]["lanes"]["carrier"].empty());
    const studio::json sounding = studio::check_answer(
        "sound isochronic\ncarrier 300\nnoise pink 20\nbrightness 40\nstrobe 10 10 S\n"
        "carrier 150 over 5\nvolume 50\nstrobe 10 10 S\nsound off\nnoise off\nstrobe 10 10 S\n");
    ASSERT_TRUE(sounding["errors"].empty()) << sounding.dump();
    const studio::json& lanes = sounding["chart"]["lanes"];
    EXPECT_TRUE(sounding["chart"]["sounds"]);
    // The stretch of a lane at a time.
    const auto at = [&](const char* lane, std::uint64_t ms) {
        for (const studio::json& s : lanes[lane]) {
            if (s["start_ms"].get<std::uint64_t>() <= ms &&
                ms < s["start_ms"].get<std::uint64_t>() + s["length_ms"].get<std::uint64_t>()) {
                return s;
            }
        }
        return studio::json();
    };
    // Each change glides over 20 ms at least, as the sound does.
    EXPECT_EQ(at("carrier", 0)["from"], 200);
    EXPECT_EQ(at("carrier", 0)["to"], 300);
    EXPECT_EQ(at("carrier", 0)["length_ms"], 20);
    EXPECT_EQ(at("carrier", 5000)["kind"], "isochronic");
    EXPECT_EQ(at("carrier", 5000)["from"], 300);
    EXPECT_EQ(at("carrier", 25000)["kind"], "off");
    EXPECT_EQ(at("carrier", 25000)["to"], 150);
    EXPECT_EQ(at("volume", 15000)["to"], 50);
    EXPECT_EQ(at("volume", 25000)["to"], 0); // the tones off
    EXPECT_EQ(at("noise", 5000)["kind"], "pink");
    EXPECT_EQ(at("noise", 5000)["from"], 20);
    EXPECT_EQ(at("noise", 25000)["to"], 0);
    EXPECT_EQ(at("brightness", 5000)["from"], 40);
    for (const char* lane : {"brightness", "carrier", "volume", "noise"}) {
        const studio::json& last = lanes[lane].back();
        EXPECT_EQ(last["start_ms"].get<std::uint64_t>() + last["length_ms"].get<std::uint64_t>(),
                  sounding["chart"]["real_ms"].get<std::uint64_t>())
            << lane;
    }
}

TEST(Answers, ACancelledAnswerIsGivenUp) {
    const std::atomic<bool> cancelled{true};
    EXPECT_TRUE(studio::check_answer(built_in("delta-force"), cancelled).is_null());
    EXPECT_TRUE(studio::chart_data(built_in("delta-force"), cancelled).is_null());
    EXPECT_FALSE(studio::check_answer(built_in("delta-force")).is_null());
}

TEST(Answers, ChartRunsFollowOneAnotherToTheRealLength) {
    const studio::json chart = studio::chart_data(built_in("quick-theta"));
    ASSERT_FALSE(chart.is_null());
    std::uint64_t at = 0;
    for (const studio::json& run : chart["runs"]) {
        EXPECT_EQ(run["start_ms"], at);
        EXPECT_EQ(run["length_ms"].get<std::uint64_t>(),
                  run["cycles"].get<std::uint64_t>() * 2 *
                      run["half_period_us"].get<std::uint64_t>() / 1000);
        at += run["length_ms"].get<std::uint64_t>();
    }
    EXPECT_EQ(chart["real_ms"], at);
    ASSERT_EQ(chart["steps"].size(), 9u);
    EXPECT_EQ(chart["steps"][1]["statement"], "strobe 8Hz 2:00 alternating");
    EXPECT_EQ(chart["steps"][1]["line"], 7);
    EXPECT_EQ(chart["runs"].back()["style"], "A");
    EXPECT_FLOAT_EQ(chart["runs"].back()["frequency"].get<float>(), 1000.0f / 166);
    EXPECT_TRUE(studio::chart_data("strobe 0 1 S\n").is_null());
}

// Whatever the file, the answer stays under a megabyte: its runs and steps
// merge where they are too close together to tell apart, its statements are
// cut, and its errors are listed up to a hundred.
TEST(Answers, EveryAnswerIsSmall) {
    const std::string long_numbers =
        "slip 0.1000000000000000000000000000000000000000000000000000000000000000000000000 "
        "500.00000000000000000000000000000000000000000000000000000000000000000000000 1 A\n";
    std::string many_runs;
    std::string many_long_steps;
    std::string many_errors;
    for (int i = 0; i < 1000; ++i) {
        many_runs += "slip 0.1 500 1 A\n";
    }
    for (int i = 0; i < 5'000; ++i) {
        many_long_steps += (i % 10 == 0 ? long_numbers : "rest 1 " + std::string(900, ' ') + "\n");
        many_errors += "strobe 10 1 Q " + std::string(900, 'x') + "\n";
    }
    for (const std::string* text : {&many_runs, &many_long_steps, &many_errors}) {
        const studio::json answer = studio::check_answer(*text);
        const std::size_t size = answer.dump().size();
        EXPECT_LT(size, 1'000'000u);
        if (answer.contains("chart")) {
            EXPECT_LE(answer["chart"]["runs"].size(), 2000u);
            EXPECT_LE(answer["chart"]["steps"].size(), 2000u);
        }
    }
}

TEST(Answers, OnlyPlainSessionNamesInTheDirectory) {
    // clang-format off
    const std::pair<const char*, bool> rows[] = {
        // name                   allowed
        {"calm.session",          true},
        {"Evening 2.session",     true},
        {"../x.session",          false},
        {"a/b.session",           false},
        {"/etc/x.session",        false},
        {".hidden.session",       false},
        {"..session",             false},
        {"x..y.session",          false},
        {".session",              false},
        {"notes.txt",             false},
        {"calm.session\n",        false},
        {"a\\b.session",          false},
        {"",                      false},
    };
    // clang-format on
    for (const auto& [name, allowed] : rows) {
        EXPECT_EQ(!studio::bad_session_name(name), allowed) << name;
    }
    EXPECT_TRUE(studio::bad_session_name(std::string(300, 'a') + ".session"));
}

} // namespace
