// The one way the tests start a program: from an argument vector (never a
// shell), in a working directory, with its input on a pipe or typed into a
// pseudo-terminal step by step, its environment adjusted, and what it writes
// to standard output, standard error and (when asked) descriptor 3 collected.
// It may run as a plain user and under a file-size limit; one that runs past
// its patience is killed. Its end gives the processor time and the memory it
// took. A test that talks to a program while it runs holds a process; one
// that only wants the outcome calls run().
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <vector>

namespace runner {

// One step of typing into a terminal: once the screen shows wait_for (after
// what earlier steps waited for; empty: at once), type text.
struct typing_step {
    std::string wait_for;
    std::string text;
};

// Each member has a default, so that an initializer names only what it sets.
struct command {
    std::vector<std::string> argv = {}; // argv[0]: a path, or a name looked up on PATH
    std::string input = {};             // on a pipe: all of standard input, then its end
    // On a pipe: the input stays open after what is given, for what is typed
    // later, until close_input().
    bool input_kept_open = false;
    std::filesystem::path dir = ".";      // the working directory
    bool terminal = false;                // standard input and output a pseudo-terminal
    bool error_on_terminal = false;       // in a terminal, standard error is it too
    std::vector<typing_step> typing = {}; // in a terminal, for run(): what is typed, and when
    // Each stop of the program (as at Ctrl-Z) is seen, and it is continued
    // at the test's word. In a terminal: the program in a process group of
    // its own, in the foreground, under a stand-in for a shell that reports
    // each stop. On pipes the program is in a group of its own anyway (whose
    // parent, this process, is in another group of the session, so that a
    // stop stops it as under a shell), and its stops are seen here.
    bool job_control = false;
    // NAME=VALUE, in place of this process's NAME (and TMPDIR, when this
    // process has none, the tests' scratch root). LD_PRELOAD names libraries
    // separated by colons; where a name has a blank in it, or the program
    // runs as a plain user, each is handed over open, so that neither the
    // blank nor a directory that the user cannot enter keeps it from
    // loading (then the program's own children do not get them).
    std::vector<std::string> env = {};
    std::vector<std::string> unset = {}; // this process's variables starting so are left out
    bool side = false;                   // descriptor 3 a pipe, collected as side
    // As a plain user: the user nobody when this process is root (the
    // program and the working directory are opened before the user changes,
    // so that it needs no way to them), else this process's own user.
    bool as_plain_user = false;
    long file_size_limit = -1; // bytes; stands for a full disk (a write past it fails)
    // Quiet this long (nothing written, nothing read, not ended), or alive
    // the longest, and it is killed.
    std::chrono::milliseconds patience = std::chrono::seconds(60);
    std::chrono::milliseconds longest = std::chrono::minutes(5);
};

struct result {
    int status = -1;         // the exit status; -1 when it did not exit
    int signal = 0;          // the signal that ended it, if one did
    bool killed = false;     // it ran past its patience, or the test ended it
    std::string out;         // standard output, or what the terminal showed
    std::string err;         // standard error
    std::string side;        // descriptor 3
    bool typed_all = true;   // every step found what it waited for, all input was taken
    bool left_cooked = true; // a terminal was left in its usual (line) mode
    double cpu_seconds = 0;  // processor time, user and system, with its children's
    long peak_kib = 0;       // its peak resident memory (or its largest child's)
    // Just before it started, and when its end was seen.
    std::chrono::steady_clock::time_point started = {};
    std::chrono::steady_clock::time_point ended = {};
};

// A program while it runs. It is killed, if still running, when this goes.
class process {
  public:
    explicit process(const command& c);
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Types text into the terminal, or onto a pipe kept open (written while
    // the program reads).
    void type(const std::string& text);
    // On a pipe kept open: once all that was typed is taken, the end of input.
    void close_input();
    // Once all that was typed is taken, reads until the output shows text
    // after what earlier waits found; false when the program ends first or
    // runs past its patience.
    bool wait_for(const std::string& text);
    // Reads until the program has written something.
    bool wait_for_output();
    // Reads and types until done() holds (as when a file the program writes
    // shows something); false when the program ends first or runs past its
    // patience.
    bool wait_until(const std::function<bool()>& done);
    // With job control: waits until the program stops (as at Ctrl-Z), and
    // continues it (as fg does).
    bool wait_for_stop();
    void resume();
    // Sends a signal to the program (with job control in a terminal, to the
    // stand-in shell).
    void send(int signal_number);
    // The terminal's modes now.
    termios modes() const;
    // What it has written to standard output (or the terminal) so far.
    const std::string& output() const { return result_.out; }

    // Waits for its end, reading all it writes meanwhile.
    result finish();
    // Kills it now, and gives what it wrote.
    result kill();

  private:
    void pump(int wait_ms);
    template <class Done> bool pump_until(Done done);
    void reaped(int status, const rusage& usage);
    void drain_after_end();
    void kill_now();
    result finished();

    using clock_type = std::chrono::steady_clock;
    pid_t pid_ = -1; // until it is reaped
    bool terminal_ = false;
    int master_ = -1;     // the terminal's side that the test holds
    int in_fd_ = -1;      // a pipe to its standard input
    int out_fd_ = -1;     // a pipe from its standard output
    int err_fd_ = -1;     // from its standard error
    int side_fd_ = -1;    // from its descriptor 3
    int stops_fd_ = -1;   // job control: a byte for each stop
    int resumes_fd_ = -1; // job control: a byte to continue
    int pid_fd_ = -1;     // readable at its end
    bool screen_open_ = false;
    bool input_open_ = false;
    bool input_kept_ = false; // a pipe left open for typing
    bool stops_here_ = false; // job control on pipes: stops seen by waiting
    bool drained_ = false;
    std::string pending_; // typed, not yet taken
    std::size_t seen_ = 0;
    std::size_t stops_seen_ = 0;
    std::size_t stops_taken_ = 0;
    std::chrono::milliseconds patience_;
    clock_type::time_point active_;
    clock_type::time_point deadline_;
    result result_;
};

// Runs the command to its end, typing its steps into the terminal; in a
// terminal the first step only once the program has written something, so
// that the terminal is in the program's mode.
result run(const command& c);

// True when a program can be run as a plain user: this process is not root,
// or it is and the user nobody exists and can be taken.
bool plain_user_available();

// The terminal shows "\n" as "\r\n".
std::string on_screen(const std::string& text);

// The lines of a program's output, each with its newline (the last may lack it).
std::vector<std::string> lines_of(const std::string& text);

} // namespace runner
