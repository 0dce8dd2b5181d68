// The real player in a pseudo-terminal, as a user at the keyboard meets it.
#include "program_runner.h"
#include "test_files.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using runner::on_screen;

constexpr auto PATIENCE = 10s; // only a broken program takes this long to set its modes

const std::string BANNER =
    on_screen("\n\n             P u l s a r i o n  .:.  ii.0.alpha4.2  .:.  Summer 1998\n"
              "             -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
              "\n\n  [1]=LightsOn  [2]=Stroboscopy  [3]=Delta Force  [4]=Quick Theta"
              "  [5]=Plastik\n\nMode of frazzle? (q=quit): ");
const std::string START = on_screen("\n\xE2\x96\xA0 ZOR configuration NOT found!\n"
                                    "  Defaulting to monoscopic Pulsarion I mode.\n") +
                          BANNER;

// The player in a terminal, in the test's directory. With job control it
// runs in a process group of its own, in the foreground, under a small
// stand-in for the shell that reports each stop and continues it on resume.
// With a port log, the player's port is the stand-in's, which logs each
// call to that file as it is made.
std::vector<std::string> port_stand_in(const std::string& port_log) {
    if (port_log.empty()) {
        return {};
    }
    return {std::string("LD_PRELOAD=") + FAKE_IEEE1284, "FAKE_IEEE1284_PORTS=0x378",
            "FAKE_IEEE1284_LOG=" + port_log};
}

// args, when given, are the player's options.
std::vector<std::string> player_words(std::vector<std::string> args) {
    args.insert(args.begin(), PULSARION_BIN_DIR "/player");
    return args;
}

struct terminal_player : runner::process {
    explicit terminal_player(bool job_control = false, const std::string& port_log = "",
                             std::vector<std::string> args = {})
        : runner::process({.argv = player_words(std::move(args)),
                           .terminal = true,
                           .job_control = job_control,
                           .env = port_stand_in(port_log)}) {}
    const std::string& screen() const { return output(); }
};

bool keys_mode(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG);
}
bool cooked(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

struct terminal : ::testing::Test {
    test_files::scratch_directory dir; // no zor.cfg: the monoscopic defaults
};

TEST_F(terminal, BannerMenuAndQuit) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_EQ(p.screen(), START);
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("q\r");
    EXPECT_EQ(p.finish().status, 0);
    EXPECT_EQ(p.screen(), START + "q\r\n");
    EXPECT_TRUE(cooked(p.modes()));
}

TEST_F(terminal, LightsOnNoiseAndEditing) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("1\r");
    ASSERT_TRUE(p.wait_for("1\r\n\r\nLights [ON]   (press enter to end)"));
    p.type("\r");
    ASSERT_TRUE(p.wait_for("\r\nLights [OFF]" + BANNER));
    p.type(" 1\r");
    ASSERT_TRUE(p.wait_for(" 1\r\n" + BANNER));
    p.type("x\x7f"
           "1\r"); // typed x, erased it, then 1
    ASSERT_TRUE(p.wait_for("x\b \b1\r\n\r\nLights [ON]"));
    p.type("\r\x1b[Aq\r"); // the arrow is swallowed
    ASSERT_TRUE(p.wait_for("Lights [OFF]" + BANNER + "q\r\n"));
    EXPECT_EQ(p.finish().status, 0);
}

TEST_F(terminal, EndOfInputAtTheMenu) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("\x04");
    EXPECT_EQ(p.finish().status, 0);
    EXPECT_EQ(p.screen(), START + "\r\n");
}

TEST_F(terminal, EndingSignalsLeaveTheTerminalAsItWas) {
    // Ctrl-C from the keyboard; SIGTERM and SIGHUP from outside.
    const std::pair<const char*, int> ways[] = {{"\x03", SIGINT}, {"", SIGTERM}, {"", SIGHUP}};
    for (auto [keys, signal_number] : ways) {
        SCOPED_TRACE(signal_number);
        terminal_player p;
        ASSERT_TRUE(p.wait_for(BANNER));
        p.type("1\r");
        ASSERT_TRUE(p.wait_for("Lights [ON]"));
        EXPECT_TRUE(keys_mode(p.modes()));
        if (*keys != '\0') {
            p.type(keys);
        } else {
            p.send(signal_number);
        }
        runner::result r = p.finish();
        ASSERT_EQ(r.status, -1);
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_TRUE(cooked(p.modes()));
        EXPECT_EQ(p.screen().find("Lights [OFF]"), std::string::npos); // the port is left as it was
    }
}

TEST_F(terminal, StoppingRestoresTheTerminalAndContinuingSetsItAgain) {
    terminal_player p(true);
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(p.wait_for_stop());
    EXPECT_TRUE(cooked(p.modes()));
    p.resume();
    auto deadline = clock_type::now() + PATIENCE;
    while (!keys_mode(p.modes()) && clock_type::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("q\r");
    ASSERT_TRUE(p.wait_for("q\r\n"));
    EXPECT_EQ(p.finish().status, 0);
    EXPECT_TRUE(cooked(p.modes()));
}

TEST_F(terminal, EscEndsARunWithinAPeriod) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("2\r1\r60\rs\r"); // 1 Hz for a minute
    ASSERT_TRUE(p.wait_for("01.0000Hz brain pulse [60.0000s]  (simultaneously)\r\n"));
    auto pressed = clock_type::now();
    p.type("\x1b");
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_LT(clock_type::now() - pressed, 5s); // one period is 1 s; the run had 60 left
}

TEST_F(terminal, ArrowKeysDoNotAbort) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("2\r20\r2\rA\r"); // 20 Hz for 2 s
    ASSERT_TRUE(p.wait_for("(alternatingly)\r\n"));
    auto started = clock_type::now();
    p.type("\x1b[A\x1b[D\x1b[6~");
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_GE(clock_type::now() - started, 1900ms); // the run went on to its end
}

TEST_F(terminal, KeyDuringTheCountdownBeginsTheNextLine) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("4\r10\r");
    ASSERT_TRUE(p.wait_for("(keyboard aborts) . . . "));
    p.type("1");
    ASSERT_TRUE(p.wait_for(BANNER + "1"));
    EXPECT_EQ(p.screen().find("Quick Theta:"), std::string::npos);
    p.type("\r");
    ASSERT_TRUE(p.wait_for("\r\n\r\nLights [ON]"));
}

// The lines of the stand-in port's log.
std::vector<std::string> port_calls(const std::string& log) {
    std::vector<std::string> calls;
    std::istringstream in(test_files::read_file(log));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

// Under a shell, stopped: the light is dark for as long as the player is
// stopped, and lit again as it goes on.
TEST_F(terminal, StoppedUnderAShellTheLightIsDark) {
    const std::string log = (dir.path() / "port.log").string();
    terminal_player p(true, log);
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("1\r");
    ASSERT_TRUE(p.wait_for("Lights [ON]"));
    p.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(p.wait_for_stop());
    std::vector<std::string> calls = port_calls(log);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "data 0x0378 0x00");
    EXPECT_EQ(calls.back(), "control 0x0378 0x0b");
    const std::size_t while_stopped = calls.size();
    p.resume();
    auto deadline = clock_type::now() + PATIENCE;
    while (port_calls(log).size() == while_stopped && clock_type::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    calls = port_calls(log);
    ASSERT_GT(calls.size(), while_stopped);
    EXPECT_EQ(calls[while_stopped], "data 0x0378 0xff"); // lit as it was (no zor.cfg: all eight)
    p.type("\r");
    ASSERT_TRUE(p.wait_for("Lights [OFF]"));
}

// Alone in its session (as under xterm -e or ssh -t), the player's stop is
// discarded: it keeps its own mode, flashing goes on and Esc still ends the run.
TEST_F(terminal, ADiscardedStopKeepsThePlayersMode) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("2\r1\r60\rs\r"); // 1 Hz for a minute
    ASSERT_TRUE(p.wait_for("(simultaneously)\r\n"));
    p.type("\x1a"); // Ctrl-Z
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(keys_mode(p.modes()));
    auto pressed = clock_type::now();
    p.type("\x1b");
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_LT(clock_type::now() - pressed, 5s);
    EXPECT_TRUE(keys_mode(p.modes()));
}

// --progress: a status line rewritten in place below the run's banner, and
// the real time at the end.
TEST_F(terminal, ProgressShowsAStatusLineAndTheRealTime) {
    std::ofstream("s.session") << "strobe 10 3 S\n";
    terminal_player p(false, "", {"--session", "s.session", "--countdown", "0", "--progress"});
    ASSERT_TRUE(p.wait_for("(simultaneously)\r\n"));
    // "step 1 of 1  10.00 Hz  0:01, 0:02 left  session 0:01, 0:02 left  [###.......]"
    ASSERT_TRUE(p.wait_for("\r\x1b[Kstep 1 of 1  10.00 Hz  0:0"));
    ASSERT_TRUE(p.wait_for(" left  session 0:0"));
    ASSERT_TRUE(p.wait_for(" left  [")); // the bar
    ASSERT_TRUE(p.wait_for("\r\x1b[Ksession finished in 0:00:03."));
    EXPECT_EQ(p.finish().status, 0);
}

// Esc during the first step of a session whose Esc ends the step: the time
// left is that of the steps still to come, not the whole session's less the
// time gone (here 18:42.9, not 20:38).
TEST_F(terminal, AfterEscTheTimeLeftIsTheStepsStillToCome) {
    std::ofstream("wind-down.session") << "title Wind down\nesc next\n"
                                          "strobe 10Hz 2:00 simultaneous\n"
                                          "slip 10Hz 6Hz 10:00 alternating\n"
                                          "slip 6Hz 4.5 6:00 alternating\n"
                                          "strobe 4.5 120s S\n";
    terminal_player p(false, "",
                      {"--session", "wind-down.session", "--countdown", "0", "--progress"});
    ASSERT_TRUE(p.wait_for("\r\x1b[Kstep 1 of 4  10.00 Hz"));
    p.type("\x1b");
    ASSERT_TRUE(p.wait_for("\r\x1b[Kstep 2 of 4"));
    ASSERT_TRUE(p.wait_for(" left  ["));
    const std::string& screen = p.screen();
    const std::size_t line = screen.rfind("step 2 of 4");
    std::smatch m;
    const std::string status = screen.substr(line, screen.find('[', line) - line);
    ASSERT_TRUE(std::regex_search(status, m,
                                  std::regex("session ([0-9]+):([0-9]{2}), "
                                             "([0-9]+):([0-9]{2}) left")))
        << status;
    const int gone = std::stoi(m[1]) * 60 + std::stoi(m[2]);
    const int left = std::stoi(m[3]) * 60 + std::stoi(m[4]);
    EXPECT_LE(gone, 30) << status;
    // The three steps to come: 18:42.946 as planned, less at most a few
    // seconds of the second step gone.
    EXPECT_LE(left, 18 * 60 + 42) << status;
    EXPECT_GE(left, 18 * 60 + 30) << status;
    p.send(SIGTERM);
    p.finish();
}

// Ctrl-C while the status line is shown: the line is cleared before the
// terminal is given back, the cursor at the start of a clean line.
TEST_F(terminal, CtrlCClearsTheStatusLine) {
    std::ofstream("s.session") << "strobe 10 1:00 S\n";
    terminal_player p(false, "", {"--session", "s.session", "--countdown", "0", "--progress"});
    ASSERT_TRUE(p.wait_for("\r\x1b[Kstep 1 of 1  10.00 Hz"));
    ASSERT_TRUE(p.wait_for(" left  ["));
    p.type("\x03");
    const runner::result r = p.finish();
    EXPECT_EQ(r.signal, SIGINT);
    const std::size_t drawn = r.out.rfind(" left  [");
    ASSERT_NE(drawn, std::string::npos);
    const std::size_t cleared = r.out.rfind("\r\x1b[K");
    EXPECT_GT(cleared, drawn) << "the status line is left on the screen";
    EXPECT_TRUE(r.out.ends_with("\r\x1b[K")) << r.out.substr(drawn);
    EXPECT_TRUE(r.left_cooked);
}

// On a pipe it shows nothing.
TEST_F(terminal, ProgressOnAPipeShowsNothing) {
    std::ofstream("s.session") << "strobe 10 1.5 S\n";
    std::vector<std::string> output;
    for (bool progress : {false, true}) {
        std::vector<std::string> argv{PULSARION_BIN_DIR "/player", "--session", "s.session",
                                      "--countdown", "0"};
        if (progress) {
            argv.push_back("--progress");
        }
        runner::result r = runner::run({.argv = argv, .unset = {"FAKE_", "LD_PRELOAD="}});
        EXPECT_EQ(r.status, 0);
        output.push_back(r.out);
    }
    EXPECT_EQ(output[0], output[1]);
}

} // namespace
