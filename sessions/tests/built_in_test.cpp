// The built-in programs as session files, and session files run and checked
// from the player's command line.
#include "console.h"
#include "cp437.h"
#include "platform.h"
#include "session_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The program is held by reference, so the player's own table must outlive the entry. menu_key is
// the key typed at the player's menu to start the same program.
struct built_in {
    const char* file;
    char menu_key;
    const session_program& program;
};

const built_in BUILT_IN[] = {
    {"delta-force.session", '3', player::DELTA_FORCE},
    {"quick-theta.session", '4', player::QUICK_THETA},
    {"plastik.session", '5', player::PLASTIK},
};

std::string path_of(const char* file) { return std::string(SESSIONS_DIR) + "/" + file; }

// The port writes from the first one after start-up's all_off, one a line.
std::string writes_after_start(const std::vector<sim::port_record>& writes) {
    std::string text;
    // Start-up's all_off accounts for two records, so the text begins at index 2. Each record
    // keeps its time, so two runs match only when the same values reach the same ports at the same
    // microseconds.
    for (std::size_t i = 2; i < writes.size(); ++i) {
        text += std::to_string(writes[i].at_us) + " " + std::to_string(writes[i].port) + " " +
                std::to_string(writes[i].value) + "\n";
    }
    return text;
}

const std::string COUNTED = "(keyboard aborts) . . . ";
const std::string BANNER_START = "\n\n             P u l s a r i o n";

// The console from the end of the countdown line to the end, or to the next banner.
std::string after_countdown(const std::string& console) {
    std::size_t start = console.find(COUNTED);
    // Without a countdown line a fixed text comes back, not an empty one. Two runs that both lack
    // the line would still compare equal, so callers must also look for something the session
    // prints.
    if (start == std::string::npos) {
        return "(no countdown)";
    }
    start += COUNTED.size();
    std::size_t end = console.find(BANNER_START, start);
    // When no banner follows, end is npos, and passing it on as the length takes the rest of the
    // text. Otherwise the length is the distance from start.
    return console.substr(start, end == std::string::npos ? end : end - start);
}

TEST(BuiltInSessions, FilesHoldTheTables) {
    for (const built_in& b : BUILT_IN) {
        SCOPED_TRACE(b.file);
        const session_file file = read_session_file(path_of(b.file).c_str());
        // Comparing the joined messages with "" makes a failure show what the reader refused. It
        // is an ASSERT because the session only counts when there are no errors.
        ASSERT_EQ(error_lines(b.file, file.errors), "");
        EXPECT_EQ(file.heading, b.program.heading);
        EXPECT_EQ(file.stops_on_abort, b.program.stops_on_abort);
        // The program's steps are copied into a vector so that both sides have the same type and
        // compare step by step.
        EXPECT_EQ(file.steps,
                  std::vector<session_step>(b.program.steps.begin(), b.program.steps.end()));
    }
    // The stored heading is in code page 437. Decoding it here checks the actual characters, which
    // the byte comparison above cannot do if file and table share the same mistake.
    EXPECT_EQ(cp437_to_utf8(player::DELTA_FORCE.heading),
              "\n─═[Delta Force .:. Lucid Dreaming]═─ (≈40m)\n");
}

TEST(BuiltInSessions, EachFileRunsAsItsMenuEntry) {
    test_files::scratch_directory dir;
    // Without Esc; Esc in step 3 of Delta Force and in the middle of step 1 of
    // the others; Esc again and again.
    const std::vector<std::vector<sim::key_press>> key_sets = {
        {},
        {sim::key_at(700, 27)},
        {sim::key_at(10, 27), sim::key_at(10.5, 'x'), sim::key_at(300, 27), sim::key_at(900, 27)},
    };
    for (const built_in& b : BUILT_IN) {
        for (const auto& keys : key_sets) {
            SCOPED_TRACE(std::string(b.file) + " with keys: " + std::to_string(keys.size()));
            // The typed lines pick the program, answer the countdown question with 0 and then quit
            // the menu. The menu draws its banner again after the session, which is why
            // after_countdown cuts there.
            const sim::run_result menu =
                sim::run(player::player_main, std::string(1, b.menu_key) + "\n0\nq\n", keys);
            const command_result file =
                run_player({"player", "--session", path_of(b.file)}, "0\n", keys);
            EXPECT_EQ(file.status, 0);
            const std::string shown = after_countdown(file.console);
            // Guards the next comparison: if neither run reached its countdown, both texts would
            // be "(no countdown)" and would match.
            EXPECT_NE(shown.find("brain pulse"), std::string::npos);
            EXPECT_EQ(shown, after_countdown(menu.console));
            EXPECT_EQ(writes_after_start(file.writes), writes_after_start(menu.writes));
            // Equal end times also catch a difference in the dark time after the last port write,
            // which the list of writes would not show.
            EXPECT_EQ(file.end_us, menu.end_us);
        }
    }
}

TEST(SessionCommand, RunsTheStepsAsTheEngineWould) {
    // The file mixes accepted spellings on purpose: a frequency with and without Hz, a style in
    // lower case or as a whole word, and a duration as seconds or M:SS.
    test_files::scratch_directory dir;
    // 0.1 to 8.7 Hz spans 8.5999998 in single precision: 86 steps, 87 runs.
    test_files::write_file("mine.session", "title My own\nesc next\nslip 0.1 8.7 10 A\n"
                                           "strobe 7.5Hz 2.5 s\nslip 12 11.5 0:03 simultaneous\n");
    const command_result file =
        run_player({"player", "--session=mine.session", "--countdown", "0"});
    EXPECT_EQ(file.status, 0);
    struct flashes {
        std::string console;
        std::vector<sim::port_record> writes;
    };
    // The same steps are called directly on the engine to get the expected result. The simulator
    // is started afresh, so this must come after the player's run has been captured in file. The
    // pair is set by hand because player_main does not run here, and all_off supplies the two
    // leading writes that writes_after_start skips.
    const flashes expected = [] {
        std::ostringstream console;
        sim::start({nullptr, &console, nullptr, {}});
        player::pair = DEFAULT_PAIR;
        all_off();
        print_text("\nMy own\n");
        player::slip(0.1f, 8.7f, 10, 'A');
        player::strobe(7.5f, 2.5f, 'S');
        player::slip(12, 11.5f, 3, 'S');
        return flashes{console.str(), sim::writes()};
    }();
    // The player prints its start-up lines before the heading, and the direct calls do not, so the
    // comparison starts at the heading.
    const std::size_t shown = file.console.find("\nMy own\n");
    ASSERT_NE(shown, std::string::npos);
    EXPECT_EQ(file.console.substr(shown), expected.console);
    EXPECT_EQ(writes_after_start(file.writes), writes_after_start(expected.writes));
    std::size_t runs = 0;
    for (std::size_t at = file.console.find("-=: "); at != std::string::npos;
         at = file.console.find("-=: ", at + 1)) {
        ++runs;
    }
    // A slip prints one such mark for each frequency, both ends included: 0.1 to 8.7 Hz gives 87,
    // and 12 to 11.5 Hz gives 5 steps and so 6 runs. The strobe adds none.
    EXPECT_EQ(runs, 87u + 6u);
    // Nothing follows the last step.
    EXPECT_TRUE(file.console.ends_with("(simultaneously)\n"));
    EXPECT_EQ(file.out, "");
    EXPECT_EQ(file.err, "");
}

TEST(SessionCommand, SlipStepCountsRoundHalvesUp) {
    struct row {
        float from, to;
        std::int16_t steps;
    };
    // Steps are tenths of a hertz, in either direction. 1 to 1.25 is 2.5 tenths and gives 3, while
    // 1 to 1.24 is 2.4 and gives 2. Cutting off instead of rounding would turn 0.1 to 8.7 into 85,
    // as its span falls just short of 8.6 in single precision. Equal ends, or ends less than half
    // a step apart, give 0.
    const row rows[] = {
        {15, 8, 70},      {8, 15, 70},   {2, 20, 180},      {0.1f, 8.7f, 86},
        {8.7f, 0.1f, 86}, {1, 1.25f, 3}, {1, 1.75f, 8},     {1, 1.24f, 2},
        {5, 5, 0},        {2, 2.04f, 0}, {0.1f, 500, 4999},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        EXPECT_EQ(plan::slip_step_count(r.from, r.to), r.steps);
    }
}

TEST(SessionCommand, BadFilesStopBeforeThePortAndTheConsole) {
    test_files::scratch_directory dir;
    test_files::write_file("bad.session", "title Bad\nstrobe 10 1 S\nslip 4 2 0 A\nwobble\n");
    // The first list spells out its type because bare nested braces give the loop nothing to
    // deduce an element type from.
    for (auto args : {std::vector<std::string>{"player", "--session", "bad.session"},
                      {"player", "--session", "bad.session", "--countdown", "0"},
                      {"player", "--check", "bad.session"}}) {
        const command_result r = run_player(args, "0\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.console, "");
        EXPECT_TRUE(r.writes.empty());
        EXPECT_EQ(r.out, "");
        // Both bad lines are reported, so reading goes on after the first error. The text is the
        // same whether the file is to be run or only checked.
        EXPECT_EQ(
            r.err,
            "bad.session:3: duration '0' is not more than 0\n"
            "bad.session:4: unknown statement 'wobble' (the statements are title, "
            "esc, strobe, slip, ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, "
            "carrier, volume and noise, in lower case)\n");
    }
    const command_result missing = run_player({"player", "--session", "gone.session"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "gone.session: cannot open it: No such file or directory\n");
    EXPECT_TRUE(missing.writes.empty());
}

TEST(SessionCommand, BadCommandLines) {
    test_files::scratch_directory dir;
    test_files::write_file("s.session", "strobe 10 1 S\n");
    // The session file itself is good, so each refusal comes from the arguments: a countdown
    // without a session, values that are no number, negative, empty or one above 32767, two modes
    // at once, and an option without its value.
    const std::vector<std::vector<std::string>> cases = {
        {"player", "--countdown", "3"},
        {"player", "--session", "s.session", "--countdown", "x"},
        {"player", "--session", "s.session", "--countdown", "-1"},
        {"player", "--session", "s.session", "--countdown", "32768"},
        {"player", "--session", "s.session", "--countdown="},
        {"player", "--session", "s.session", "--check", "s.session"},
        {"player", "--session"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const command_result r = run_player(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.console, "");
        EXPECT_TRUE(r.writes.empty());
        EXPECT_TRUE(r.err.starts_with("player: ")) << r.err;
        EXPECT_NE(r.err.find("usage: player"), std::string::npos);
    }
}

TEST(SessionCommand, Countdowns) {
    test_files::scratch_directory dir;
    test_files::write_file("s.session", "title Short\nstrobe 10 1 S\n");
    const std::string start = "\n\xE2\x96\xA0 ZOR configuration NOT found!\n"
                              "  Defaulting to monoscopic Pulsarion I mode.\n";
    const std::string run = "\nShort\n10.0000Hz brain pulse [1.0000s]  (simultaneously)\n";

    const command_result asked = run_player({"player", "--session", "s.session"}, "5\n");
    // The countdown shows only even numbers of seconds left: 4 2 0 from 5, and 2 0 from 3.
    EXPECT_EQ(asked.console, start +
                                 "\nCountDown time: \nSession starts in 5 seconds (keyboard "
                                 "aborts) . . . 4 2 0 " +
                                 run);
    // Index 2 is the first write after start-up's two, so its time is when the light starts:
    // exactly at the end of the countdown.
    EXPECT_EQ(asked.writes.at(2).at_us, 5'000'000u);

    const command_result given =
        run_player({"player", "--session", "s.session", "--countdown", "3"});
    EXPECT_EQ(given.console,
              start + "\nSession starts in 3 seconds (keyboard aborts) . . . 2 0 " + run);
    EXPECT_EQ(given.writes.at(2).at_us, 3'000'000u);

    const command_result at_once =
        run_player({"player", "--session", "s.session", "--countdown=0"});
    // A countdown of 0 given on the command line prints no countdown line at all, so the heading
    // follows the start-up text directly.
    EXPECT_EQ(at_once.console, start + run);
    EXPECT_EQ(at_once.writes.at(2).at_us, 0u);
    // 10 Hz has half-periods of 50 ms, so 1 second holds 10 whole cycles and the run ends at
    // exactly 1,000,000 microseconds.
    EXPECT_EQ(at_once.end_us, 1'000'000u);

    // A key or the end of input cancels: nothing flashes, and the key is not
    // left behind.
    const command_result keyed = run_player(
        {"player", "--session", "s.session", "--countdown", "5"}, "", {sim::key_at(1.5, 'x')});
    EXPECT_EQ(keyed.status, 0);
    EXPECT_EQ(keyed.console, start + "\nSession starts in 5 seconds (keyboard aborts) . . . 4 \n");
    EXPECT_EQ(keyed.writes.size(), 2u);
    // This asks the simulator for its present state, so it has to stand before the next
    // run_player.
    EXPECT_FALSE(key_waiting());
    const command_result ended = run_player({"player", "--session", "s.session"}, "");
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.console, start + "\nCountDown time: \n");
    EXPECT_EQ(ended.writes.size(), 2u);
}

TEST(SessionCheck, Report) {
    test_files::scratch_directory dir;
    // 8 Hz: 62 ms, 9 cycles of 124 ms. The slip: 4 Hz (125 ms, 4 cycles),
    // 3.9 Hz (128 ms, 4 cycles, 3.90625 Hz), 3.8 Hz (131 ms, 4 cycles,
    // 3.8168 Hz). 20 Hz: 25 ms, 40 cycles.
    test_files::write_file("small.session", "title Small ≈ test\nstrobe 8 1 A\nslip 4 3.8 2 S\n"
                                            "strobe 20 0:02 S\n");
    const command_result r = run_player({"player", "--check", "small.session"});
    EXPECT_EQ(r.status, 0);
    // The real length is 1.116 + 3.072 + 2.000 = 6.188 s. The slip takes 3.072 s against its
    // nominal 2 because both end frequencies get a run: 1.000 + 1.024 + 1.048. Its 4 Hz run counts
    // as theta and the two below it as delta, 2.072 s. The range uses the frequencies really
    // flashed, hence 3.8168 and not 3.8.
    EXPECT_EQ(r.out, "title: Small ≈ test\n"
                     "steps: 3\n"
                     "nominal length: 0:00:05\n"
                     "real length: 0:00:06.188\n"
                     "flash range: 3.8168 Hz to 20.0000 Hz\n"
                     "delta: 0:00:02.072\n"
                     "theta: 0:00:01.000\n"
                     "alpha: 0:00:01.116\n"
                     "beta: 0:00:02.000\n"
                     "gamma: 0:00:00.000\n");
    EXPECT_EQ(r.console, "");
    EXPECT_TRUE(r.writes.empty());
    EXPECT_EQ(r.err, "");

    test_files::write_file("long.session", "strobe 0.1 23:59:59 A\nstrobe 500 2.5 S\n");
    // Hours run on past 24 and do not wrap. The slow strobe takes 8642 * 9.998 = 86402.716 s,
    // which is the delta line; the 2.5 s at 500 Hz make up the rest.
    EXPECT_EQ(run_player({"player", "--check", "long.session"}).out,
              "title: (none)\n"
              "steps: 2\n"
              "nominal length: 24:00:02\n"  // 86401.5 s, to the nearest second
              "real length: 24:00:05.216\n" // 8642 cycles of 2 * 4999 ms; 1250 of 2 * 1 ms
              "flash range: 0.1000 Hz to 500.0000 Hz\n"
              "delta: 24:00:02.716\n"
              "theta: 0:00:00.000\n"
              "alpha: 0:00:00.000\n"
              "beta: 0:00:00.000\n"
              "gamma: 0:00:02.500\n"); // above 30 Hz
}

// The "real length" line of a report, in microseconds.
std::uint64_t reported_real_us(const std::string& report) {
    static const std::regex line("real length: ([0-9]+):([0-9]{2}):([0-9]{2})\\.([0-9]{3})\n");
    std::smatch m;
    // A report without the line reads as 0, so a caller must make sure that the time it compares
    // with is not 0.
    if (!std::regex_search(report, m, line)) {
        return 0;
    }
    // 0:00:06.188 becomes 6188 ms and then 6,188,000 microseconds. The result is always a whole
    // number of milliseconds, which suits classic timing, where half-periods are whole
    // milliseconds too.
    return ((std::stoull(m[1]) * 3600 + std::stoull(m[2]) * 60 + std::stoull(m[3])) * 1000 +
            std::stoull(m[4])) *
           1000;
}

TEST(SessionCheck, RealLengthIsWhatARunTakes) {
    test_files::scratch_directory dir;
    // The steps sit at the edges of the arithmetic: a span that is inexact in single precision,
    // frequencies whose half-periods are not whole milliseconds, a falling slip, a slip between
    // equal ends, and a strobe whose 0.1 ms is shorter than one cycle.
    test_files::write_file("odd.session",
                           "slip 0.1 8.7 10 A\nstrobe 7.77 2.5 s\nslip 19.9 3.3 0:33 A\n"
                           "slip 6 6 1.25 S\nstrobe 499.9 0.0001 A\nslip 1 1.05 7 S\n");
    std::vector<std::string> files = {"odd.session"};
    for (const built_in& b : BUILT_IN) {
        files.push_back(path_of(b.file));
    }
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const command_result check = run_player({"player", "--check", f});
        // With a countdown of 0 the session starts at time 0, so end_us is the session's own
        // length and can be compared directly.
        const command_result run = run_player({"player", "--session", f, "--countdown", "0"});
        ASSERT_EQ(check.status, 0);
        // Rules out a match of 0 with 0, which a report without a real length and a run that took
        // no time would give.
        EXPECT_GT(run.end_us, 0u);
        EXPECT_EQ(reported_real_us(check.out), run.end_us);
    }
}

} // namespace
