/*
 * Runs one program in a child process and collects its exit status, what it wrote to standard
 * output, standard error and a side pipe, and, in a terminal, whether it left the terminal cooked.
 * run_program makes the pipes or a pseudo-terminal and forks; start_child arranges descriptors,
 * limits and user before execve. The parent then turns in one non-blocking loop that feeds input
 * or types steps, drains the outputs and reaps the child, until everything is closed or a time
 * limit passes.
 */
#include "program_run.h"

#include "program_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace contract {

namespace {

using clock_type = std::chrono::steady_clock;

// Only a broken program is quiet and alive this long, or alive at all.
constexpr auto PATIENCE = std::chrono::seconds(60);
constexpr auto LONGEST_RUN = std::chrono::minutes(5);

constexpr int SIDE_FD = 3;

using runner::pointers;

// In the child: descriptors, limits and user, then the program.
[[noreturn]] void start_child(const run_setup& setup, std::vector<char*>& argv,
                              std::vector<char*>& envp, int in, int out, int err, int side) {
    // With a terminal, forkpty has already connected the standard descriptors, and only standard
    // error is moved to its pipe.
    if (!setup.terminal) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
    }
    dup2(err, STDERR_FILENO);
    dup2(side, SIDE_FD);
    // Among the inherited descriptors is the write end of the program's own input pipe; while it
    // stayed open, the program would never read the end of its input.
    for (int fd = SIDE_FD + 1; fd < 1024; ++fd) {
        close(fd);
    }
    // The parent ignores SIGPIPE after its first run, and an ignored signal stays ignored through
    // fork and execve.
    std::signal(SIGPIPE, SIG_DFL);
    // A negative limit means none, while 0 is a real one that lets no file grow.
    if (setup.file_size_limit >= 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                     static_cast<rlim_t>(setup.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(setup.dir.c_str()) != 0) {
        _exit(126);
    }
    if (setup.as_nobody) {
        const passwd* nobody = getpwnam("nobody");
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0) {
            _exit(125);
        }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false at the end (or an error, as a terminal gives
// once its program has gone).
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Nothing to read for now, but the descriptor is still open; a return of 0 means that
        // every writer has closed it.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        return false;
    }
}

bool cooked(int terminal) {
    termios t{};
    return tcgetattr(terminal, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

} // namespace

// Gives text as a terminal shows it, with each newline sent as carriage return and newline: "a\nb"
// becomes "a\r\nb".
std::string on_screen(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

bool can_drop_privileges() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

run_output run_program(const run_setup& setup) {
    std::vector<std::string> argv_text = setup.argv;
    std::vector<std::string> env_text = runner::environment(
        {.env = setup.env,
         .unset = {"FAKE_IEEE1284_", "FAKE_GPIOD_", "LD_PRELOAD=", "PULSARION_", "ALSA_"}});
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    // The -1 marks pipe ends that a terminal run does not make; the closing loops pass over them.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2];
    int side[2];
    if (pipe(err) != 0 || pipe(side) != 0 ||
        (!setup.terminal && (pipe(in) != 0 || pipe(out) != 0))) {
        return {};
    }
    // A program run as nobody opens the side pipe again by its name.
    fchmod(side[1], 0666);
    int terminal = -1;
    pid_t pid = setup.terminal ? forkpty(&terminal, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
        start_child(setup, argv, envp, in[0], out[1], err[1], side[1]);
    }
    // The parent has to drop the child's ends, or its own copies would keep the outputs from ever
    // reaching their end.
    for (int fd : {in[0], out[1], err[1], side[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    run_output result;
    if (pid < 0) {
        return result;
    }
    // Writing to a program that has closed its input must fail with EPIPE, which ends the input
    // below, and not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int input_fd = setup.terminal ? terminal : in[1];
    int output_fd = setup.terminal ? terminal : out[0];
    for (int fd : {input_fd, output_fd, err[0], side[0]}) {
        set_nonblocking(fd);
    }

    std::string pending = setup.terminal ? std::string() : setup.input;
    std::size_t step = 0;
    std::size_t seen = 0;
    bool output_open = true;
    bool err_open = true;
    bool side_open = true;
    bool input_open = true;
    bool exited = false;
    int status = 0;
    bool stopped = false;
    const auto started = clock_type::now();
    auto quiet_since = started;
    while (output_open || err_open || side_open || !exited) {
        // In a terminal, type each step once the screen shows what it waits for;
        // the first only once the program has written something, so that the
        // terminal is in the program's mode.
        while (setup.terminal && pending.empty() && step < setup.typing.size() &&
               !result.out.empty()) {
            const typing_step& s = setup.typing[step];
            // The search starts after the last match, so a repeated prompt needs a new appearance.
            // With "a? b?" on the screen, "a?" matches at 0 and sets seen to 2, then "b?" matches
            // at 3. An empty wait_for matches at once.
            std::size_t at = s.wait_for.empty() ? seen : result.out.find(s.wait_for, seen);
            if (at == std::string::npos) {
                break;
            }
            seen = at + s.wait_for.size();
            pending = s.text;
            ++step;
        }
        if (!pending.empty() && input_open) {
            ssize_t n = write(input_fd, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                input_open = false; // the program has stopped reading
            }
        }
        // Closing the pipe is how the program learns that its input has ended; with empty input
        // this happens on the first turn.
        if (!setup.terminal && pending.empty() && in[1] >= 0) {
            close(in[1]);
            in[1] = -1;
            input_open = false;
        }
        pollfd fds[3] = {{output_open ? output_fd : -1, POLLIN, 0},
                         {err_open ? err[0] : -1, POLLIN, 0},
                         {side_open ? side[0] : -1, POLLIN, 0}};
        // The short timeout keeps the loop turning, since neither pending input nor the child's
        // exit wakes this poll. Entries with descriptor -1 are ignored.
        int ready = poll(fds, 3, 5);
        if (ready > 0) {
            quiet_since = clock_type::now();
        }
        if (output_open && (fds[0].revents != 0)) {
            output_open = drain(output_fd, result.out);
        }
        if (err_open && fds[1].revents != 0) {
            err_open = drain(err[0], result.err);
        }
        if (side_open && fds[2].revents != 0) {
            side_open = drain(side[0], result.side);
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            if (setup.terminal) {
                result.left_cooked = cooked(terminal);
            }
        }
        if (exited && setup.terminal && output_open) {
            // A terminal without its program may not report its end at once.
            drain(output_fd, result.out);
            output_open = false;
        }
        if (clock_type::now() - quiet_since > PATIENCE ||
            clock_type::now() - started > LONGEST_RUN) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            stopped = true;
            break;
        }
    }
    // A death by signal is reported as a shell does, so SIGTERM (15) gives 143, and -1 is kept for
    // a run that was stopped.
    result.status = stopped ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Counting the steps is not enough, as the last text may be taken up and not yet fully
    // written.
    result.typed_all = step == setup.typing.size() && (stopped || pending.empty());
    for (int fd : {terminal, in[1], out[0], err[0], side[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return result;
}

} // namespace contract
