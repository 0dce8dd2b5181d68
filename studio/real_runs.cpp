#include "runs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace studio {

namespace {

namespace fs = std::filesystem;

constexpr int EVENTS_FD = 3;
constexpr auto RENDER_PATIENCE = std::chrono::seconds(120);

struct run_state {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t sequence = 0;
    pid_t pid = 0;
    bool running = false;
    bool stop_asked = false;
    std::string outcome = "idle"; // idle, running, finished, stopped, failed
    std::string problem;
    std::string log;
    json session;
    json step;
    json run;
    std::uint64_t begun_us = 0;
    std::uint64_t ended_us = 0;
    std::uint64_t followed_us = 0;
    bool closing = false; // the studio ends
    std::thread reader;
};

run_state state;

void changed(std::unique_lock<std::mutex>&) {
    ++state.sequence;
    state.changed.notify_all();
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv (argv[0] a path, or a name looked up on PATH) with standard
// input from /dev/null and its output into log;
// events_fd, when not -1, becomes its descriptor 3. No other descriptor of
// the studio goes with it.
pid_t spawn(std::vector<std::string> argv, const std::string& log, int events_fd,
            std::string& problem) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int first_closed = STDERR_FILENO + 1;
    if (events_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, events_fd, EVENTS_FD);
        first_closed = EVENTS_FD + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(), [](std::string& w) { return w.data(); });
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        problem = "cannot start " + argv[0] + ": " + std::strerror(error);
        return -1;
    }
    return pid;
}

// What the player's exit says, when it did not end the run itself.
std::string exit_problem(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return "the player ended with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) {
        return std::string("the player was ended by ") + strsignal(WTERMSIG(status));
    }
    return {};
}

// Reads the player's events until it closes them, then waits for it.
void follow_player(int fd, pid_t pid, std::string log) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const json event = json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (!event.is_object() || !event.contains("event")) {
                continue;
            }
            std::unique_lock<std::mutex> hold(state.lock);
            const std::string what = event["event"].get<std::string>();
            if (what == "session") {
                state.session = event;
            } else if (what == "step") {
                state.step = event;
            } else if (what == "run") {
                state.run = event;
            } else if (what == "finished" || what == "stopped") {
                state.outcome = what;
                state.ended_us = event.value("at_us", clock_us());
            }
            changed(hold);
        }
    }
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::unique_lock<std::mutex> hold(state.lock);
    state.running = false;
    state.pid = 0;
    if (state.ended_us == 0) {
        state.ended_us = clock_us();
    }
    if (state.outcome == "running") {
        state.problem = exit_problem(status);
        state.outcome = state.stop_asked || state.problem.empty() ? "stopped" : "failed";
    }
    if (state.outcome == "failed") {
        state.log = read_all(log).substr(0, 4000);
    }
    changed(hold);
}

std::string program_beside(const fs::path& bin, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (access((bin / name).c_str(), X_OK) == 0) {
            return (bin / name).string();
        }
    }
    return (bin / *names.begin()).string();
}

} // namespace

places find_places() {
    places where;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path bin = self.parent_path();
    where.player = program_beside(bin, {"pulsarion-player", "player"});
    where.simulator = program_beside(bin, {"pulsarion-sim"});
    const fs::path share = bin.parent_path() / "share" / "pulsarion";
    where.page = (share / "studio").string();
    where.built_in = (share / "sessions").string();
    std::string scratch = (fs::temp_directory_path() / "pulsarion-studio.XXXXXX").string();
    if (mkdtemp(scratch.data()) != nullptr) {
        where.scratch = scratch;
    }
    return where;
}

std::string random_token() {
    unsigned char bits[16];
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno != EINTR) {
            std::abort(); // no key without randomness
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string token;
    for (unsigned char b : bits) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::uint64_t clock_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000;
}

json run_snapshot() {
    std::unique_lock<std::mutex> hold(state.lock);
    const std::uint64_t now = state.running ? clock_us() : state.ended_us;
    const std::uint64_t begun =
        state.session.is_object() ? state.session.value("at_us", state.begun_us) : state.begun_us;
    json snapshot = {{"sequence", state.sequence},
                     {"state", state.outcome},
                     {"elapsed_ms", now > begun && begun != 0 ? (now - begun) / 1000 : 0}};
    if (!state.session.is_null()) {
        snapshot["steps"] = state.session["steps"];
        snapshot["real_ms"] = state.session["real_ms"];
    }
    if (!state.step.is_null()) {
        snapshot["step"] = state.step["index"];
        snapshot["line"] = state.step.value("line", 0);
        snapshot["statement"] = state.step.value("statement", "");
    }
    if (!state.run.is_null()) {
        snapshot["frequency"] = state.run["frequency"];
        snapshot["style"] = state.run["style"];
    }
    if (!state.problem.empty()) {
        snapshot["problem"] = state.problem;
        snapshot["log"] = state.log;
    }
    return snapshot;
}

std::optional<std::string> start_run(const places& where, const std::string& path,
                                     const std::optional<std::string>& device) {
    std::unique_lock<std::mutex> hold(state.lock);
    if (state.running) {
        return "a session is running: one run at a time";
    }
    if (state.reader.joinable()) {
        state.reader.join();
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    }
    const int write_end = fcntl(ends[1], F_DUPFD_CLOEXEC, EVENTS_FD + 1);
    close(ends[1]);
    std::vector<std::string> argv{where.player, "--session", path,       "--countdown",
                                  "0",          "--events",  "/dev/fd/3"};
    if (device) {
        argv.insert(argv.end(), {"--device", *device});
    }
    const std::string log = where.scratch + "/player.log";
    std::string problem;
    const pid_t pid = write_end < 0 ? -1 : spawn(argv, log, write_end, problem);
    if (write_end >= 0) {
        close(write_end);
    }
    if (pid < 0) {
        close(ends[0]);
        return problem.empty() ? std::string("cannot make a pipe") : problem;
    }
    state.pid = pid;
    state.running = true;
    state.stop_asked = false;
    state.outcome = "running";
    state.problem.clear();
    state.log.clear();
    state.session = state.step = state.run = json();
    state.begun_us = state.followed_us = clock_us();
    state.ended_us = 0;
    state.reader = std::thread(follow_player, ends[0], pid, log);
    changed(hold);
    return std::nullopt;
}

void stop_run() {
    std::unique_lock<std::mutex> hold(state.lock);
    if (!state.running) {
        return;
    }
    state.stop_asked = true;
    kill(state.pid, SIGTERM);
    state.changed.wait_for(hold, std::chrono::seconds(10), [] { return !state.running; });
}

void page_follows() {
    std::lock_guard<std::mutex> hold(state.lock);
    state.followed_us = clock_us();
}

void watch_runs() {
    std::unique_lock<std::mutex> hold(state.lock);
    while (!state.closing) {
        state.changed.wait_for(hold, std::chrono::milliseconds(500));
        const auto patience_us =
            static_cast<std::uint64_t>(std::chrono::microseconds(PAGE_PATIENCE).count());
        if (state.running && clock_us() - state.followed_us > patience_us) {
            hold.unlock();
            stop_run();
            hold.lock();
        }
    }
}

void end_runs() {
    stop_run();
    std::unique_lock<std::mutex> hold(state.lock);
    state.closing = true;
    state.changed.notify_all();
    std::thread reader = std::move(state.reader);
    hold.unlock();
    if (reader.joinable()) {
        reader.join();
    }
}

std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> hold(state.lock);
    state.changed.wait_for(hold, patience, [seen] { return state.sequence != seen; });
    return state.sequence;
}

std::string render_sound(const places& where, const std::string& path, std::uint64_t until_ms,
                         std::size_t steps, std::string& problem) {
    static std::atomic<unsigned> renders{0};
    const std::string wav = where.scratch + "/listen-" + std::to_string(++renders) + ".wav";
    std::vector<std::string> argv{where.simulator, "--sound-file", wav};
    char at[32];
    std::snprintf(at, sizeof at, "%llu.%03llu=esc",
                  static_cast<unsigned long long>(until_ms / 1000),
                  static_cast<unsigned long long>(until_ms % 1000));
    // Esc once for each step: the session ends there whatever its rule on Esc.
    for (std::size_t i = 0; i < steps; ++i) {
        argv.insert(argv.end(), {"--key", at});
    }
    argv.insert(argv.end(),
                {"player", "--session", path, "--countdown", "0", "--sound", "binaural"});
    const pid_t pid = spawn(argv, where.scratch + "/sim.log", -1, problem);
    if (pid < 0) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + RENDER_PATIENCE;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            problem = "the simulator took too long";
            std::remove(wav.c_str());
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string sound = read_all(wav);
    std::remove(wav.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sound.empty()) {
        problem = "the simulator could not render the sound: " +
                  read_all(where.scratch + "/sim.log").substr(0, 2000);
        return {};
    }
    return sound;
}

void stop_on_signals(std::function<void()> done) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending, done = std::move(done)] {
        int caught = 0;
        while (sigwait(&ending, &caught) != 0) {
        }
        stop_run();
        done();
    }).detach();
}

void open_in_browser(const std::string& url) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return;
    }
    std::string problem;
    const pid_t pid = spawn({"xdg-open", url}, "/dev/null", -1, problem);
    if (pid > 0) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
}

} // namespace studio
