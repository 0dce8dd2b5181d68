/*
 * Plays slips and whole menu programs on the simulated platform and checks what they print, what
 * they write to the port and when they end. The slip tests call player::slip directly; the
 * session_run tests type a program's number and answers at the menu, with keys pressed at set
 * times. Most checks count or search console text, where "-=: " marks a run within a slip and
 * "Slipping from" a slip's heading. Time is virtual, so a session of 40 minutes can be run to its
 * end. In the menu tests the first two port writes belong to the start-up, and a program's light
 * begins at writes[2].
 */
#include "flash_run.h"
#include "menu.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <vector>

namespace {

// The frequencies produced, in the order the runs printed them.
std::vector<std::string> produced(const std::string& console) {
    // The "-=: " in front is printed for the runs of a slip only, so a strobe standing alone is
    // not matched. The optional 0 is the one printed before frequencies below 10 Hz.
    static const std::regex run_line("-=: (0?[0-9]+\\.[0-9]{4})Hz brain pulse");
    std::vector<std::string> out;
    for (std::sregex_iterator i(console.begin(), console.end(), run_line), end; i != end; ++i) {
        // Group 1 is the number as printed, leading 0 included: "02.0080", not "2.0080".
        out.push_back((*i)[1]);
    }
    return out;
}

// Counts the places where what begins in text. The search goes on one character after each find,
// so overlapping matches would each count.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Ten tenths from 15 to 14 make 11 runs, both ends included, of 100 s / 10 each. Half-periods are
// whole milliseconds, so neighbouring runs share a frequency: 33 ms down to 14.8 Hz, 34 ms from
// 14.7 to 14.3 and 35 ms from 14.2 on.
TEST(Slip, FifteenToFourteen) {
    auto run = simulate([] { return player::slip(15, 14, 100, 'S'); });
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.console.starts_with(
        "\nSlipping from 15.0000Hz to 14.0000Hz [100.0000s] (simultaneously)...\n-=: 15.1515Hz"));
    EXPECT_EQ(
        produced(run.console),
        (std::vector<std::string>{"15.1515", "15.1515", "15.1515", "14.7059", "14.7059", "14.7059",
                                  "14.7059", "14.7059", "14.2857", "14.2857", "14.2857"}));
    EXPECT_EQ(count(run.console, "brain pulse [10.0000s]  (simultaneously)\n"), 11u);
}

TEST(Slip, RunCountsAndSegments) {
    struct row {
        float from, to, seconds;
        std::size_t runs;
        const char* segment;
    };
    // Runs are the tenths between the ends plus one, but the time is divided by the tenths alone:
    // 15 to 8 is 70 tenths, so 71 runs of 120 / 70 = 1.7143 s. The rows go both up and down.
    const row rows[] = {
        {15, 8, 120, 71, "[1.7143s]"},  {2, 20, 120, 181, "[0.6667s]"},
        {18, 4, 480, 141, "[3.4286s]"}, {4, 2, 120, 21, "[6.0000s]"},
        {5, 6, 60, 11, "[6.0000s]"},    {2, 6, 1200, 41, "[30.0000s]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from);
        auto run = simulate([&] { return player::slip(r.from, r.to, r.seconds, 'A'); });
        EXPECT_EQ(count(run.console, "-=: "), r.runs);
        EXPECT_EQ(count(run.console, r.segment), r.runs);
    }
}

// Adding 0.1 again and again in single precision misses the round end by a little. As half-periods
// are cut to whole milliseconds, a sum a hair above 2 Hz loses a full one: 249.9998 becomes 249.
TEST(Slip, SinglePrecisionSumsShowAtTheEnds) {
    // 4 to 2 ends on 2.000002: 249 ms, 2.0080 Hz.
    auto down = produced(simulate([] { return player::slip(4, 2, 120, 'S'); }).console);
    EXPECT_EQ(down.back(), "02.0080");
    // 2 to 20 ends on 20.00004 (24 ms, 20.8333 Hz); the run before at 19.90004 gives 25 ms.
    auto up = produced(simulate([] { return player::slip(2, 20, 120, 'A'); }).console);
    ASSERT_EQ(up.size(), 181u);
    EXPECT_EQ(up[180], "20.8333");
    EXPECT_EQ(up[179], "20.0000");
    // Runs producing 10 Hz or more print no leading "0": the run at 9.9 Hz already does.
    EXPECT_EQ(up[78], "09.8039"); // 9.8 Hz
    EXPECT_EQ(up[79], "10.0000"); // 9.9 Hz
}

TEST(Slip, EscEndsTheWholeSlip) {
    // 15 to 8 in 120 s: runs of 1.7143 s, 26 cycles of 66 ms (1.716 s) at first.
    // Esc at 7 s falls in the fifth run.
    auto run = simulate([] { return player::slip(15, 8, 120, 'S'); }, {sim::key_at(7, 27)});
    // 0 is the result of a run ended by Esc. The slip must pass it on and start no further run.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(count(run.console, "-=: "), 5u);
    EXPECT_EQ(run.writes.back().value, 0);
}

// With no tenths between the ends there is nothing to divide the time by, so the one run gets all
// of it: 50 cycles of 200 ms, exactly 10 s.
TEST(Slip, EqualEndsMakeOneRunOfTheWholeTime) {
    auto run = simulate([] { return player::slip(5, 5, 10, 'S'); });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(count(run.console, "-=: "), 1u);
    EXPECT_NE(run.console.find("[10.0000s]"), std::string::npos);
    EXPECT_EQ(run.end_us, 10'000'000u);
}

// A style other than S and A, in either case, still prints the heading and all 21 runs, but
// without the style's words and line ends, and nothing is written to the port.
TEST(Slip, OtherStyleHeadingAndNoFlashes) {
    auto run = simulate([] { return player::slip(4, 2, 120, 'x'); });
    EXPECT_TRUE(run.console.starts_with("\nSlipping from 4.0000Hz to 2.0000Hz [120.0000s] -=: "));
    EXPECT_EQ(count(run.console, "-=: "), 21u);
    EXPECT_TRUE(run.writes.empty());
}

// Whole player runs, from the menu.
struct session_run : player_dialogue {};

TEST_F(session_run, CountdownPrintsEvenCountsAndStartsAfterIt) {
    auto r = run("5\n5\nq\n");
    EXPECT_NE(
        r.console.find("\nCountDown time: \nSession starts in 5 seconds (keyboard aborts) . . . "
                       "4 2 0 \n"),
        std::string::npos);
    // Guards the index below: a program that did not start would leave just the two start-up
    // writes.
    ASSERT_GT(r.writes.size(), 2u);
    EXPECT_EQ(r.writes[2].at_us, 5'000'000u); // the first flash after five seconds
}

TEST_F(session_run, CountdownOfNothingStartsAtOnce) {
    // The count is kept in 16 bits, so 40000 becomes 40000 - 65536 = -25536. Like 0, a negative
    // count or text that is no number, it leaves nothing to wait for.
    for (const char* count : {"0", "-3", "abc", "40000"}) {
        auto r = run(std::string("5\n") + count + "\nq\n");
        ASSERT_GT(r.writes.size(), 2u);
        EXPECT_EQ(r.writes[2].at_us, 0u) << count;
    }
    auto wrapped = run("5\n40000\nq\n");
    EXPECT_NE(wrapped.console.find("Session starts in -25536 seconds"), std::string::npos);
}

TEST_F(session_run, KeyDuringCountdownCancelsAndBeginsTheNextLine) {
    // "1" pressed at 1.5 s: seen at 2 s; the menu's next line is "1" and the
    // next input line, so LightsOn runs.
    auto r = run("4\n10\n\n\nq\n", {sim::key_at(1.5, '1')});
    EXPECT_NE(r.console.find("(keyboard aborts) . . . \n\n             P u l s"),
              std::string::npos);
    // The cancelled program must not even print its title.
    EXPECT_EQ(r.console.find("Quick Theta:"), std::string::npos);
    EXPECT_NE(r.console.find("Lights [ON]"), std::string::npos);
    ASSERT_EQ(r.writes.size(), 5u); // start-up, then LightsOn alone
    EXPECT_EQ(r.writes[2].at_us, 2'000'000u);
}

// Input that ends at the countdown prompt is not an empty answer counting as 0: the program is
// cancelled and no light is written.
TEST_F(session_run, EndOfInputAtTheCountdownCancels) {
    auto r = run("3\n");
    EXPECT_EQ(r.writes.size(), 2u);
    EXPECT_NE(r.console.find("\nCountDown time: \n\n             P u l s"), std::string::npos);
    EXPECT_EQ(r.console.find("Session starts"), std::string::npos);
}

TEST_F(session_run, DeltaForceRunsEveryStep) {
    auto r = run("3\n0\nq\n");
    // The literal is split before 40m because a hex escape takes in every hex digit that follows
    // it; joined, the 4 and the 0 would become part of \x88.
    EXPECT_NE(r.console.find("\n\xE2\x94\x80\xE2\x95\x90[Delta Force .:. Lucid Dreaming]"
                             "\xE2\x95\x90\xE2\x94\x80 (\xE2\x89\x88"
                             "40m)\n"),
              std::string::npos);
    EXPECT_EQ(count(r.console, "\nSlipping from "), 7u);
    // One slip across 14 Hz (140 tenths, 141 runs), five across 2 Hz and one across 18 Hz: the
    // seven slips counted above.
    EXPECT_EQ(count(r.console, "-=: "), 141u + 5 * 21 + 181);
    EXPECT_NE(r.console.find("\n20.0000Hz brain pulse [30.0000s]  (alternatingly)\n"),
              std::string::npos);
    // Longer than the nominal 2430 s: one extra run per slip, whole cycles.
    EXPECT_GT(r.end_us, 2430'000'000u);
    EXPECT_LT(r.end_us, 2600'000'000u);
    EXPECT_EQ(r.writes.back().value, 0);
}

TEST_F(session_run, EscStopsDeltaForce) {
    // Steps 1 and 2 take 480 + 120 s and a little more; Esc at 700 s is in step 3.
    auto r = run("3\n0\nq\n", {sim::key_at(700, 27)});
    // The third heading is out before Esc comes; the four slips after it must not appear.
    EXPECT_EQ(count(r.console, "\nSlipping from "), 3u);
    EXPECT_NE(r.console.find("Slipping from 2.0000Hz to 4.0000Hz [300.0000s]"), std::string::npos);
    EXPECT_LT(r.end_us, 701'000'000u);
}

// Esc here ends only the step that is running, where in Delta Force it ends the program. All three
// slip headings therefore stay, and only the first slip loses runs.
TEST_F(session_run, EscSkipsOneStepOfQuickTheta) {
    auto full = run("4\n0\nq\n");
    auto skipped = run("4\n0\nq\n", {sim::key_at(10, 27)});
    EXPECT_NE(full.console.find("\nQuick Theta: Meditation and Dreaming\n"), std::string::npos);
    EXPECT_EQ(count(full.console, "\nSlipping from "), 3u);
    EXPECT_EQ(count(skipped.console, "\nSlipping from "), 3u);
    // Slips across 7, 3 and 1 Hz: 70, 30 and 10 tenths, each with one run more.
    EXPECT_EQ(count(full.console, "-=: "), 71u + 31 + 11);
    EXPECT_LT(count(skipped.console, "-=: "), count(full.console, "-=: "));
    // Step 2 follows at once: 8 Hz alternating for 120 s.
    EXPECT_NE(skipped.console.find(
                  "]  (simultaneously)\n08.0645Hz brain pulse [120.0000s]  (alternatingly)"),
              std::string::npos);
}

TEST_F(session_run, EscInPlastikGoesOnWithTheNextStep) {
    // A 10 s run at 15 Hz takes 152 cycles of 66 ms, 10.032 s, so Esc at 30 s is still in the
    // third run of the first slip.
    auto r = run("5\n0\nq\n", {sim::key_at(30, 27)});
    EXPECT_EQ(
        r.console.find("\nSlipping from 15.0000Hz to 14.0000Hz [100.0000s] (simultaneously)...\n"
                       "-=: 15.1515Hz"),
        r.console.find("\nSlipping from"));
    // The next heading comes straight after the cut run's line, and all six slips are still begun.
    EXPECT_NE(r.console.find("(simultaneously)\n\nSlipping from 14.0000Hz to 11.0000Hz [300.0000s] "
                             "(alternating)...\n"),
              std::string::npos);
    EXPECT_EQ(count(r.console, "\nSlipping from "), 6u);
    EXPECT_NE(r.console.find("\nSlipping from 2.0000Hz to 6.0000Hz [1200.0000s]"),
              std::string::npos);
}

TEST_F(session_run, PlastikAndItsLength) {
    auto r = run("5\n0\nq\n");
    EXPECT_EQ(count(r.console, "\nSlipping from "), 6u);
    EXPECT_NE(r.console.find("\n01.0000Hz brain pulse [100.0000s]  (alternatingly)\n"),
              std::string::npos);
    EXPECT_GT(r.end_us, 2700'000'000u);
    EXPECT_LT(r.end_us, 2900'000'000u);
}

struct stroboscopy_case {
    const char* typed;
    bool accepted;
};

TEST_F(session_run, StroboscopyFrequencies) {
    // Leading blanks and trailing letters are passed over, but 0x10 must read as 0, not as
    // hexadecimal 16. 7.77 is no multiple of a tenth, 500.1 is above the range, 1e-50 is too small
    // for a float and 1e39 too large.
    const stroboscopy_case cases[] = {
        {"8", true},        {"0.1", true}, {"500", true},    {".5", true},    {"1e1", true},
        {" 12.3abc", true}, {"0", false},  {"abc", false},   {"0x10", false}, {"7.77", false},
        {"500.1", false},   {"-5", false}, {"1e-50", false}, {"1e39", false}, {"inf", false},
        {"nan", false},     {"", false},
    };
    const std::string rejected = "Cycles per second: Outside resolution bandwidth of 0.1000Hz, "
                                 "returning to menu...\n\n";
    for (const stroboscopy_case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The input ends after the frequency, so even an accepted one goes no further than the
        // prompt for seconds, and the port keeps its two start-up writes.
        auto r = run(std::string("2\n") + c.typed + "\n");
        EXPECT_EQ(r.console.find(rejected) != std::string::npos, !c.accepted);
        EXPECT_EQ(r.console.find("Seconds to strobe: ") != std::string::npos, c.accepted);
        EXPECT_EQ(r.writes.size(), 2u);
    }
}

TEST_F(session_run, StroboscopyDialogue) {
    // Both x and the empty line are refused and the style is asked for again, hence three prompts.
    // A is then taken.
    auto r = run("2\n8\n1\nx\n\nA\nq\n");
    EXPECT_NE(r.console.find("\nCycles per second: Seconds to strobe: Style (S-simul / A-alter): "
                             "Style (S-simul / A-alter): Style (S-simul / A-alter): "
                             "\n1.0000s at 8.0645Hz (using 62ms time delay)\n"
                             "08.0645Hz brain pulse [1.0000s]  (alternatingly)\n\n\n"),
              std::string::npos);
    // 1 s at 124 ms a cycle takes 9 cycles, and an alternating cycle makes four writes.
    EXPECT_EQ(r.writes.size(), 2u + 9 * 4);
}

TEST_F(session_run, StroboscopyDurations) {
    // Seconds are whole and kept in 16 bits: 65536 becomes 0 and 65531 becomes -5. Zero goes back
    // to the menu, but a negative time still prints its lines and then flashes nothing.
    const std::pair<const char*, const char*> rows[] = {
        {"0", "Zero time, returning to menu..."},
        {"abc", "Zero time, returning to menu..."},
        {"65536", "Zero time, returning to menu..."},
        {"-5", "\n-5.0000s at 8.0645Hz (using 62ms time delay)\n08.0645Hz brain pulse [-5.0000s]"},
        {"65531", "\n-5.0000s at 8.0645Hz (using 62ms time delay)\n"},
    };
    for (auto [typed, shown] : rows) {
        SCOPED_TRACE(typed);
        auto r = run(std::string("2\n8\n") + typed + "\ns\nq\n");
        EXPECT_NE(r.console.find(shown), std::string::npos);
        EXPECT_EQ(r.writes.size(), 2u);
    }
}

TEST_F(session_run, EndOfInputAtAnyStroboscopyPromptReturnsToTheMenu) {
    // Each input ends one prompt later than the one before; the last ends after a refused style.
    for (const char* input : {"2\n", "2\n8\n", "2\n8\n1\n", "2\n8\n1\nx\n"}) {
        SCOPED_TRACE(input);
        auto r = run(input);
        EXPECT_EQ(r.writes.size(), 2u);
        // The end of input is no wrong answer, so neither of the "returning to menu" messages may
        // appear.
        EXPECT_EQ(r.console.find("returning"), std::string::npos);
        EXPECT_TRUE(r.console.ends_with("Mode of frazzle? (q=quit): \n"));
        EXPECT_EQ(count(r.console, "Mode of frazzle?"), 2u);
    }
}

TEST_F(session_run, EscEndsStroboscopyAndTheMenuReturns) {
    // 60 s of 10 Hz cut at 1 s: the end must come within two cycles of 100 ms.
    auto r = run("2\n10\n60\ns\nq\n", {sim::key_at(1, 27)});
    EXPECT_LT(r.end_us, 1'200'000u);
    EXPECT_EQ(count(r.console, "Mode of frazzle?"), 2u);
}

} // namespace
