#include "program_runner.h"

#include "test_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace runner {

namespace {

constexpr int SIDE_FD = 3;
// Where the child first puts the descriptors it is given, clear of those it
// sets up.
constexpr int HIGH_FD = 100;
// The most libraries that LD_PRELOAD hands over open.
constexpr std::size_t MAX_PRELOADS = 16;

std::string_view name_of(std::string_view variable) {
    return variable.substr(0, variable.find('='));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The program that argv[0] names: a path as it stands (relative to the
// working directory), else the first executable file of that name on the
// environment's PATH; empty when there is none.
std::string program_path(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& e : env) {
        if (name_of(e) == "PATH") {
            path = e.substr(5);
        }
    }
    for (const std::string& dir : split(path, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat s {};
        if (stat(candidate.c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

struct plain_user {
    uid_t uid;
    gid_t gid;
};

std::optional<plain_user> nobody() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) {
        return std::nullopt;
    }
    return plain_user{user->pw_uid, user->pw_gid};
}

bool become(const plain_user& user) {
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void set_nonblocking(int fd) {
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

// Reads what is there; false at the end (or an error, as a terminal gives
// once its program has gone).
bool drain(int fd, std::string& into, bool& got_some) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            got_some = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

bool cooked(int terminal) {
    termios t{};
    return tcgetattr(terminal, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// This process's environment without the variables that c.unset leaves out
// or c.env gives anew, then those of c.env.
std::vector<std::string> environment(const command& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view variable = *e;
        bool left_out = std::any_of(c.unset.begin(), c.unset.end(),
                                    [&](const std::string& p) { return variable.starts_with(p); });
        bool given = std::any_of(c.env.begin(), c.env.end(), [&](const std::string& v) {
            return name_of(v) == name_of(variable);
        });
        if (!left_out && !given) {
            env.emplace_back(variable);
        }
    }
    env.insert(env.end(), c.env.begin(), c.env.end());
    // Tools that need room for temporary files (dpkg-deb has no other place
    // to go) find it where the tests make theirs, when this process names
    // none: a /tmp may be read-only.
    if (std::getenv("TMPDIR") == nullptr &&
        std::none_of(env.begin(), env.end(),
                     [](const std::string& v) { return name_of(v) == "TMPDIR"; })) {
        std::error_code ignored;
        std::filesystem::create_directories(test_files::scratch_root(), ignored);
        env.push_back("TMPDIR=" + test_files::scratch_root().string());
    }
    return env;
}

// The null-ended array of pointers to the words that execve takes.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) {
        out.push_back(w.data());
    }
    out.push_back(nullptr);
    return out;
}

// What the child is given, all made before the fork.
struct launch {
    const command* c;
    std::string path; // the program, unless opened
    std::vector<char*> argv;
    std::vector<char*> envp;
    int in = -1, out = -1, err = -1, side = -1; // the child's ends
    std::vector<int> preloads;                  // to land at first_preload on
    int first_preload = SIDE_FD;
    int program = -1; // opened, for a program run as another user
    std::optional<plain_user> user;
    int stops = -1, resumes = -1; // job control
};

int high(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD); }

[[noreturn]] void exec_program(const launch& l, int program_fd, int keep_below) {
    close_range(static_cast<unsigned>(keep_below), ~0U, 0);
    if (program_fd >= 0) {
        fexecve(program_fd, l.argv.data(), l.envp.data());
    } else if (!l.path.empty()) {
        execve(l.path.c_str(), l.argv.data(), l.envp.data());
    }
    _exit(127);
}

// Stands for a shell: runs the program as a job in the foreground of the
// terminal, reports each stop with a byte on stops and continues it at a
// byte on resumes, and ends as the program ended.
[[noreturn]] void supervise(const launch& l, int program_fd, int keep_below, int stops,
                            int resumes) {
    const pid_t shell = getpid();
    pid_t program = fork();
    if (program == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // it goes with its shell
        if (getppid() != shell) {
            _exit(127);
        }
        std::signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        exec_program(l, program_fd, keep_below);
    }
    if (program < 0) {
        _exit(127);
    }
    int status = 0;
    for (;;) {
        pid_t waited = waitpid(program, &status, WUNTRACED);
        if (waited < 0 && errno == EINTR) {
            continue;
        }
        if (waited != program || !WIFSTOPPED(status)) {
            break;
        }
        char c = 's';
        if (write(stops, &c, 1) != 1 || read(resumes, &c, 1) != 1) {
            _exit(127);
        }
        kill(program, SIGCONT);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// In the child (which makes nothing that needs memory): descriptors,
// limits, directory and user, then the program.
[[noreturn]] void start_child(const launch& l) {
    const command& c = *l.c;
    // Everything given first goes high, so that no descriptor is put over
    // another before it has been moved.
    const int in = high(l.in), out = high(l.out), err = high(l.err), side = high(l.side);
    const int program = high(l.program), stops = high(l.stops), resumes = high(l.resumes);
    int preloads[MAX_PRELOADS];
    const std::size_t preload_count = std::min(l.preloads.size(), MAX_PRELOADS);
    for (std::size_t i = 0; i < preload_count; ++i) {
        preloads[i] = high(l.preloads[i]);
    }
    if (!c.terminal) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        setpgid(0, 0); // a group of its own, killed as one
    }
    if (c.terminal && c.error_on_terminal) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
    } else {
        dup2(err, STDERR_FILENO);
    }
    if (side >= 0) {
        dup2(side, SIDE_FD);
    }
    int next = l.first_preload;
    for (std::size_t i = 0; i < preload_count; ++i) {
        dup2(preloads[i], next++);
    }
    int program_fd = -1;
    if (program >= 0) {
        program_fd = next++;
        dup2(program, program_fd);
        fcntl(program_fd, F_SETFD, FD_CLOEXEC);
    }
    std::signal(SIGPIPE, SIG_DFL);
    if (c.file_size_limit >= 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        rlimit limit{static_cast<rlim_t>(c.file_size_limit),
                     static_cast<rlim_t>(c.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(c.dir.c_str()) != 0) {
        _exit(126);
    }
    if (c.as_plain_user && geteuid() == 0 && (!l.user || !become(*l.user))) {
        _exit(125);
    }
    if (c.terminal && c.job_control) {
        supervise(l, program_fd, next, stops, resumes);
    }
    exec_program(l, program_fd, next);
}

} // namespace

process::process(const command& c)
    : terminal_(c.terminal), patience_(c.patience), active_(clock_type::now()),
      deadline_(active_ + c.longest) {
    if (c.argv.empty()) {
        drained_ = true;
        return;
    }
    std::vector<std::string> argv_text = c.argv;
    std::vector<std::string> env_text = environment(c);
    launch l;
    l.c = &c;
    l.path = program_path(c.argv[0], env_text);
    l.first_preload = c.side ? SIDE_FD + 1 : SIDE_FD;
    // The libraries go over open only where a name would not do: a blank in
    // it (the loader splits the list at blanks), or a user who may not reach
    // it. A name also reaches the program's own children, which an open
    // library does not.
    const bool plain_user = c.as_plain_user && geteuid() == 0;
    for (std::string& e : env_text) {
        if (name_of(e) != "LD_PRELOAD" || std::find(c.env.begin(), c.env.end(), e) == c.env.end()) {
            continue;
        }
        if (!plain_user && e.find_first_of(" \t\n") == std::string::npos) {
            continue;
        }
        std::string handed;
        for (const std::string& library : split(e.substr(11), ':')) {
            int fd = library.empty() || l.preloads.size() == MAX_PRELOADS
                         ? -1
                         : open(library.c_str(), O_RDONLY | O_CLOEXEC);
            std::string name = library;
            if (fd >= 0) {
                name = "/proc/self/fd/" +
                       std::to_string(l.first_preload + static_cast<int>(l.preloads.size()));
                l.preloads.push_back(fd);
            }
            handed += (handed.empty() ? "" : ":") + name;
        }
        e = "LD_PRELOAD=" + handed;
    }
    if (c.as_plain_user && geteuid() == 0) {
        l.user = nobody();
        if (!l.path.empty()) {
            std::filesystem::path program = l.path;
            l.program = open((program.is_relative() ? c.dir / program : program).c_str(),
                             O_RDONLY | O_CLOEXEC);
        }
    }
    l.argv = pointers(argv_text);
    l.envp = pointers(env_text);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, side[2] = {-1, -1};
    int stops[2] = {-1, -1}, resumes[2] = {-1, -1};
    const bool made = pipe2(err, O_CLOEXEC) == 0 && (!c.side || pipe2(side, O_CLOEXEC) == 0) &&
                      (c.terminal || (pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0)) &&
                      (!c.terminal || !c.job_control ||
                       (pipe2(stops, O_CLOEXEC) == 0 && pipe2(resumes, O_CLOEXEC) == 0));
    if (side[1] >= 0) {
        fchmod(side[1], 0666); // a program run as another user opens it again by its name
    }
    l.in = in[0];
    l.out = out[1];
    l.err = err[1];
    l.side = side[1];
    l.stops = stops[1];
    l.resumes = resumes[0];
    std::signal(SIGPIPE, SIG_IGN); // input a program leaves unread costs nothing
    // What fits of the input is in the pipe before the program starts, so
    // that one which ends at once has still been given it.
    std::size_t given = 0;
    if (made && !c.terminal) {
        set_nonblocking(in[1]);
        ssize_t n = write(in[1], c.input.data(), c.input.size());
        given = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    result_.started = clock_type::now();
    if (made) {
        pid_ = c.terminal ? forkpty(&master_, nullptr, nullptr, nullptr) : fork();
        if (pid_ == 0) {
            start_child(l);
        }
    }
    for (int* fd : {&in[0], &out[1], &err[1], &side[1], &stops[1], &resumes[0], &l.program}) {
        close_fd(*fd);
    }
    for (int& fd : l.preloads) {
        close_fd(fd);
    }
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    side_fd_ = side[0];
    stops_fd_ = stops[0];
    resumes_fd_ = resumes[1];
    if (pid_ < 0) {
        drained_ = true;
        return;
    }
    for (int fd : {master_, in_fd_, out_fd_, err_fd_, side_fd_, stops_fd_}) {
        set_nonblocking(fd);
    }
    // Where the system has none, the end is seen a round later.
    pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    screen_open_ = terminal_;
    input_open_ = true;
    input_kept_ = c.input_kept_open && !terminal_;
    stops_here_ = c.job_control && !terminal_;
    if (!terminal_) {
        pending_ = c.input.substr(given);
    }
}

process::~process() {
    kill_now();
    for (int* fd :
         {&master_, &in_fd_, &out_fd_, &err_fd_, &side_fd_, &stops_fd_, &resumes_fd_, &pid_fd_}) {
        close_fd(*fd);
    }
}

void process::type(const std::string& text) { pending_ += text; }

void process::close_input() { input_kept_ = false; }

void process::reaped(int status, const rusage& usage) {
    pid_ = -1;
    close_fd(pid_fd_);
    result_.ended = clock_type::now();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    result_.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    result_.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    if (terminal_) {
        result_.left_cooked = cooked(master_);
    }
}

// One round: reads what there is (waiting up to wait_ms for it), types what
// the program takes, and notes its end.
void process::pump(int wait_ms) {
    std::string stops;
    int* readers[4] = {terminal_ ? (screen_open_ ? &master_ : nullptr) : &out_fd_, &err_fd_,
                       &side_fd_, &stops_fd_};
    std::string* into[4] = {&result_.out, &result_.err, &result_.side, &stops};
    pollfd fds[5];
    for (int i = 0; i < 4; ++i) {
        fds[i] = {readers[i] != nullptr ? *readers[i] : -1, POLLIN, 0};
    }
    fds[4] = {pid_fd_, POLLIN, 0}; // its end, seen as it comes
    // Typing is tried again soon: a terminal says little about room for it.
    bool active = false;
    if (poll(fds, 5, pending_.empty() ? wait_ms : std::min(wait_ms, 5)) > 0) {
        for (int i = 0; i < 4; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0 && !drain(fds[i].fd, *into[i], active)) {
                if (readers[i] == &master_) {
                    screen_open_ = false; // the terminal stays, for its modes
                } else {
                    close_fd(*readers[i]);
                }
            }
        }
        stops_seen_ += stops.size();
    }
    const int input = terminal_ ? (screen_open_ ? master_ : -1) : in_fd_;
    if (!pending_.empty() && input_open_ && input >= 0) {
        ssize_t n = write(input, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(0, static_cast<std::size_t>(n));
            active = true;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            input_open_ = false; // the program has stopped reading
        }
    }
    if (!terminal_ && in_fd_ >= 0 && ((pending_.empty() && !input_kept_) || !input_open_)) {
        close_fd(in_fd_); // the end of its input
    }
    int status = 0;
    rusage usage{};
    if (pid_ > 0 && wait4(pid_, &status, WNOHANG | (stops_here_ ? WUNTRACED : 0), &usage) == pid_) {
        if (WIFSTOPPED(status)) {
            ++stops_seen_;
            active = true;
        } else {
            reaped(status, usage);
        }
    }
    if (active) {
        active_ = clock_type::now();
    }
}

// After the end: all that is left in the pipes, and on the terminal all that
// its program wrote (which may reach this side a little later).
void process::drain_after_end() {
    if (drained_) {
        return;
    }
    drained_ = true;
    bool active = false;
    std::string stops;
    for (auto [fd, into] : {std::pair{&out_fd_, &result_.out}, std::pair{&err_fd_, &result_.err},
                            std::pair{&side_fd_, &result_.side}, std::pair{&stops_fd_, &stops}}) {
        if (*fd >= 0) {
            drain(*fd, *into, active);
            close_fd(*fd);
        }
    }
    const auto give_up = clock_type::now() + patience_;
    while (screen_open_ && drain(master_, result_.out, active) && clock_type::now() < give_up) {
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 100);
    }
    screen_open_ = false;
}

template <class Done> bool process::pump_until(Done done) {
    for (;;) {
        if (done()) {
            return true;
        }
        if (pid_ < 0) {
            drain_after_end();
            return done();
        }
        const auto now = clock_type::now();
        if (now - active_ > patience_ || now > deadline_) {
            kill_now();
            return done();
        }
        pump(20);
    }
}

bool process::wait_for(const std::string& text) {
    pump_until([&] { return pending_.empty() || !input_open_; });
    std::size_t at = std::string::npos;
    bool found = pump_until([&] {
        at = result_.out.find(text, seen_);
        return at != std::string::npos;
    });
    if (found) {
        seen_ = at + text.size();
    }
    return found;
}

bool process::wait_for_output() {
    return pump_until([&] { return !result_.out.empty(); });
}

bool process::wait_until(const std::function<bool()>& done) { return pump_until(done); }

bool process::wait_for_stop() {
    bool stopped = pump_until([&] { return stops_seen_ > stops_taken_; });
    if (stopped) {
        ++stops_taken_;
    }
    return stopped;
}

void process::resume() {
    if (stops_here_ && pid_ > 0) {
        ::kill(-pid_, SIGCONT); // its group, as fg continues a job
        return;
    }
    char c = 'c';
    if (resumes_fd_ >= 0 && write(resumes_fd_, &c, 1) != 1) {
        close_fd(resumes_fd_);
    }
}

void process::send(int signal_number) {
    if (pid_ > 0) {
        ::kill(pid_, signal_number);
    }
}

termios process::modes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

void process::kill_now() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL); // its group, which it leads
        ::kill(pid_, SIGKILL);
        int status = 0;
        rusage usage{};
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        reaped(status, usage);
        result_.killed = true;
    }
    drain_after_end();
}

result process::finished() {
    close_fd(in_fd_);
    close_fd(resumes_fd_);
    result_.typed_all = result_.typed_all && pending_.empty();
    return result_;
}

result process::finish() {
    pump_until([] { return false; });
    return finished();
}

result process::kill() {
    kill_now();
    return finished();
}

result run(const command& c) {
    process p(c);
    bool typed = !c.terminal || c.typing.empty() || p.wait_for_output();
    for (const typing_step& step : c.typing) {
        if (!typed || !p.wait_for(step.wait_for)) {
            typed = false;
            break;
        }
        p.type(step.text);
    }
    result r = p.finish();
    r.typed_all = r.typed_all && typed;
    return r;
}

bool plain_user_available() {
    static const bool available = [] {
        if (geteuid() != 0) {
            return true;
        }
        std::optional<plain_user> user = nobody();
        if (!user) {
            return false;
        }
        pid_t pid = fork();
        if (pid == 0) {
            _exit(become(*user) ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return available;
}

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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

} // namespace runner
