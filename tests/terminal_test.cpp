// The real player in a pseudo-terminal, as a user at the keyboard meets it.
#include "sim_testing.h"

#include "program_runner.h"
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr auto PATIENCE = 10s; // only a broken program takes this long

// The terminal shows "\n" as "\r\n".
std::string on_screen(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

const std::string BANNER =
    on_screen("\n\n             P u l s a r i o n  .:.  ii.0.alpha4.2  .:.  Summer 1998\n"
              "             -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
              "\n\n  [1]=LightsOn  [2]=Stroboscopy  [3]=Delta Force  [4]=Quick Theta"
              "  [5]=Plastik\n\nMode of frazzle? (q=quit): ");
const std::string START = on_screen("\n\xE2\x96\xA0 ZOR configuration NOT found!\n"
                                    "  Defaulting to monoscopic Pulsarion I mode.\n") +
                          BANNER;

class terminal_player {
  public:
    // With job control the player runs in a process group of its own, in
    // the foreground, under a small supervisor that stands for the shell: it
    // reports each stop on stopped() and continues the player on resume().
    // args, when given, are the player's options.
    explicit terminal_player(bool job_control = false, std::vector<std::string> args = {})
        : args_(std::move(args)) {
        if (job_control && (pipe(stops_) != 0 || pipe(resumes_) != 0)) {
            std::abort();
        }
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // Notes on standard error (such as a missing parallel port) are
            // not the dialogue; they are tested elsewhere.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            if (job_control) {
                supervise();
            }
            exec_player();
        }
        if (pid_ < 0) {
            std::abort();
        }
    }

    bool stopped() {
        char c = 0;
        return read(stops_[0], &c, 1) == 1;
    }
    void resume() {
        char c = 'c';
        ASSERT_EQ(write(resumes_[1], &c, 1), 1);
    }

    ~terminal_player() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, stops_[0], stops_[1], resumes_[0], resumes_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    terminal_player(const terminal_player&) = delete;
    terminal_player& operator=(const terminal_player&) = delete;

    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until the screen shows text after what was seen before.
    bool wait_for(const std::string& text) {
        auto deadline = clock_type::now() + PATIENCE;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (clock_type::now() > deadline || !read_some(deadline)) {
                return false;
            }
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }

    // The exit status as waitpid gives it; reads the screen meanwhile.
    int wait_exit() {
        auto deadline = clock_type::now() + PATIENCE;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (clock_type::now() > deadline) {
                return -1;
            }
            read_some(clock_type::now() + 20ms);
        }
        pid_ = -1;
        // What the player wrote just before it ended may still wait on the terminal.
        while (read_some(clock_type::now())) {
        }
        return status;
    }

    void send(int signal_number) { kill(pid_, signal_number); }

    termios modes() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    const std::string& screen() const { return screen_; }

  private:
    [[noreturn]] void exec_player() {
        std::vector<std::string> words{"player"};
        words.insert(words.end(), args_.begin(), args_.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        execv(PULSARION_BIN_DIR "/player", argv.data());
        _exit(127);
    }

    [[noreturn]] void supervise() {
        pid_t player = fork();
        if (player == 0) {
            setpgid(0, 0);
            std::signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            std::signal(SIGTTOU, SIG_DFL);
            exec_player();
        }
        int status = 0;
        while (waitpid(player, &status, WUNTRACED) == player && WIFSTOPPED(status)) {
            char c = 's';
            if (write(stops_[1], &c, 1) != 1 || read(resumes_[0], &c, 1) != 1) {
                break;
            }
            kill(player, SIGCONT);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    bool read_some(clock_type::time_point deadline) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            return left.count() > 0;
        }
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int master_ = -1;
    int stops_[2] = {-1, -1};
    int resumes_[2] = {-1, -1};
    std::string screen_;
    std::size_t seen_ = 0;
};

bool keys_mode(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG);
}
bool cooked(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

struct terminal : ::testing::Test {
    sim::scratch_directory dir; // no zor.cfg: the monoscopic defaults
};

TEST_F(terminal, BannerMenuAndQuit) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_EQ(p.screen(), START);
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("q\r");
    int status = p.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
    int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(terminal, EndOfInputAtTheMenu) {
    terminal_player p;
    ASSERT_TRUE(p.wait_for(BANNER));
    p.type("\x04");
    int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
        int status = p.wait_exit();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(cooked(p.modes()));
        EXPECT_EQ(p.screen().find("Lights [OFF]"), std::string::npos); // the port is left as it was
    }
}

TEST_F(terminal, StoppingRestoresTheTerminalAndContinuingSetsItAgain) {
    terminal_player p(true);
    ASSERT_TRUE(p.wait_for(BANNER));
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(p.stopped());
    EXPECT_TRUE(cooked(p.modes()));
    p.resume();
    auto deadline = clock_type::now() + PATIENCE;
    while (!keys_mode(p.modes()) && clock_type::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(keys_mode(p.modes()));
    p.type("q\r");
    ASSERT_TRUE(p.wait_for("q\r\n"));
    int status = p.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

} // namespace

namespace {

// --progress: a status line rewritten in place below the run's banner, and
// the real time at the end.
TEST_F(terminal, ProgressShowsAStatusLineAndTheRealTime) {
    std::ofstream("s.session") << "strobe 10 3 S\n";
    terminal_player p(false, {"--session", "s.session", "--countdown", "0", "--progress"});
    ASSERT_TRUE(p.wait_for("(simultaneously)\r\n"));
    // "step 1 of 1  10.00 Hz  0:01, 0:02 left  session 0:01, 0:02 left  [###.......]"
    ASSERT_TRUE(p.wait_for("\r\x1b[Kstep 1 of 1  10.00 Hz  0:0"));
    ASSERT_TRUE(p.wait_for(" left  session 0:0"));
    ASSERT_TRUE(p.wait_for(" left  [")); // the bar
    ASSERT_TRUE(p.wait_for("\r\x1b[Ksession finished in 0:00:03."));
    const int status = p.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
