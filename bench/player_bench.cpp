// The real player measured from outside: run in a pseudo-terminal as a user
// runs it, with a libieee1284 in its place that timestamps every write, for a
// few Stroboscopy runs and an exact 40 Hz session file; idle and with every
// core busy in the player's own session. When run as root, also as an
// ordinary user: without real-time rights; with the rtprio the limits.d rule
// gives the devices' groups at login; and without rights but with
// RealtimeKit to ask (this system's, or where it has no bus a stand-in on a
// private bus that grants as RealtimeKit does).
//
// Last, the exact timing's grid under stalls: the exact session again, the
// player pinned to one processor beside a busy loop of a higher real-time
// priority for 2 ms of every 500 ms, measured from outside and by the
// player's own --record.
//
//   player-bench [--seconds S] [--user NAME] [--stalls] [--only TEXT]
//
// S seconds per run (default 10); NAME the ordinary user (default nobody);
// --stalls: the stalls' table alone; --only: the cases whose name holds TEXT.
#include "children.h"
#include "stamps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string PROMPT = "Mode of frazzle? (q=quit): ";

struct run_case {
    const char* hz;
    double half_us;
    char style;
    bool exact; // a session file with timing exact, not the menu's Stroboscopy
    // A session's PWM at 50 % brightness: its period in microseconds (0: none).
    double pwm_us = 0;
};

// clang-format off
constexpr run_case CASES[] = {
    // Hz     half-period  style  exact  PWM period
    {"20",    25'000,      'A',   false},
    {"20",    25'000,      'S',   false},
    {"8",     62'000,      'S',   false},
    {"40",    12'500,      'S',   true},
    {"10",    50'000,      'S',   true,  1'000},
};
// clang-format on

// The session of an exact case: one strobe run, then a rest whose heading
// marks the end of the run's last wait on the console.
std::string exact_session(const run_case& c, int run_seconds) {
    const std::string shape =
        c.pwm_us > 0
            ? "brightness 50\npwm " + std::to_string(static_cast<int>(1e6 / c.pwm_us)) + "\n"
            : "";
    return "timing exact\n" + shape + "strobe " + c.hz + " " + std::to_string(run_seconds) + " " +
           c.style + "\nrest 0.01\n";
}

std::string case_name(const run_case& c) {
    std::string name =
        std::string(c.hz) + " Hz " + (c.style == 'A' ? "alternating" : "simultaneous");
    if (c.pwm_us > 0) {
        name += ", 50 % brightness, " + std::to_string(static_cast<int>(1e3 / c.pwm_us)) +
                " kHz PWM: every edge";
    }
    return name + (c.exact ? " (session, timing exact)" : "");
}

// The edges of a run at 50 % brightness by PWM, as the light's changes:
// each PWM period lit for its first half through each flash, then the
// flash's dark to the next cycle. Each interval between changes against its
// plan: half a PWM period (whole halves where a stall swallowed edges), or
// from the last PWM period's dark edge to the next cycle.
run_figures pwm_figures(std::span<const port_stamp> run, const run_case& c) {
    std::vector<std::int64_t> changes;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i == 0 || run[i].value != run[i - 1].value) {
            changes.push_back(run[i].ns);
        }
    }
    if (changes.size() < 2) {
        return {};
    }
    const double periods = std::floor(c.half_us / c.pwm_us);
    const double gap_us = 2 * c.half_us - (periods - 0.5) * c.pwm_us;
    std::vector<double> errors;
    double planned_us = 0;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const double interval = static_cast<double>(changes[i] - changes[i - 1]) / 1000.0;
        // Edges a stall swallowed leave an interval of several halves.
        const double halves = std::max(1.0, std::round(interval / (c.pwm_us / 2)));
        const double plan = interval > c.half_us ? gap_us : halves * c.pwm_us / 2;
        errors.push_back(std::fabs(interval - plan));
        planned_us += plan;
    }
    return figures_of(std::move(errors),
                      static_cast<double>(changes.back() - changes.front()) / 1000.0 - planned_us);
}

struct as_user {
    std::string name; // empty: as the bench runs
    uid_t uid;
    gid_t gid;
    std::string label;
    // The real-time priority it may have (0: none), as the limits.d rule gives
    // the devices' groups at login.
    rlim_t rtprio = 0;
    // Where it finds RealtimeKit (DBUS_SYSTEM_BUS_ADDRESS; empty: the system bus).
    std::string bus;
};

// Whether the bench may give a user the real-time priority limit the
// limits.d rule gives at login (raising it takes CAP_SYS_RESOURCE).
bool may_give_rtprio() {
    const pid_t pid = fork();
    if (pid == 0) {
        unguard_children();
        const rlimit rtprio{10, 10};
        _exit(setrlimit(RLIMIT_RTPRIO, &rtprio) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The stand-in RealtimeKit on a private bus of its own, for a machine
// without one: it grants what RealtimeKit grants, SCHED_RR at the priority
// asked. Its PID and the bus's address, or -1.
pid_t start_realtimekit(const fs::path& dir, std::string& address) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        unguard_children();
        dup2(told[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY); // the bus's own complaints
        dup2(null, STDERR_FILENO);
        execl(PULSARION_BIN_DIR "/fake-rtkit", "fake-rtkit", dir.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(told[1]);
    if (pid < 0) {
        close(told[0]);
        return -1;
    }
    child_started(pid);
    std::string said;
    char buffer[512];
    pollfd p{told[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&p, 1, 10'000) > 0) {
        const ssize_t n = read(told[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(told[0]);
    if (!said.starts_with("ready ")) {
        end_child(pid);
        return -1;
    }
    address = said.substr(6, said.find('\n') - 6);
    return pid;
}

struct outcome {
    run_figures figures;
    double cpu_percent = 0;
    std::string policy;
    nlohmann::json record; // the run's line of the player's --record, when it kept one
};

// A staller: a busy loop of a higher real-time priority than the player's,
// on the player's processor, for 2 ms of every 500 ms (the bench ends it).
constexpr int STALL_PRIORITY = 20;
constexpr auto STALL_EVERY = std::chrono::milliseconds(500);
constexpr auto STALL_FOR = std::chrono::milliseconds(2);

int last_cpu() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1; }

void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

pid_t start_staller(int cpu) {
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) {
            child_started(pid);
        }
        return pid;
    }
    unguard_children();
    pin_to(cpu);
    sched_param param{};
    param.sched_priority = STALL_PRIORITY;
    sched_setscheduler(0, SCHED_FIFO, &param);
    for (;;) {
        std::this_thread::sleep_for(STALL_EVERY - STALL_FOR);
        const auto until = std::chrono::steady_clock::now() + STALL_FOR;
        while (std::chrono::steady_clock::now() < until) {
        }
    }
}

// Reads the terminal until it shows text after position from; false on timeout.
bool wait_for(int master, std::string& screen, std::size_t& from, const std::string& text,
              std::chrono::seconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (screen.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            screen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    from = screen.find(text, from) + text.size();
    return true;
}

// The PIDs of the load's processes, as the player's side of the terminal
// started them (count, then each PID).
std::vector<pid_t> read_spinners(int from) {
    std::vector<pid_t> pids;
    std::string told;
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint32_t count = 0;
    while (std::chrono::steady_clock::now() < patience) {
        if (told.size() >= sizeof count) {
            std::memcpy(&count, told.data(), sizeof count);
            if (told.size() >= sizeof count + count * sizeof(pid_t)) {
                break;
            }
        }
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(from, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            told.append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (std::uint32_t i = 0; i < count && sizeof count + (i + 1) * sizeof(pid_t) <= told.size();
         ++i) {
        pid_t pid = 0;
        std::memcpy(&pid, told.data() + sizeof count + i * sizeof(pid_t), sizeof pid);
        child_started(pid);
        pids.push_back(pid);
    }
    return pids;
}

void type(int master, const std::string& keys) {
    [[maybe_unused]] ssize_t n = write(master, keys.data(), keys.size());
}

outcome run_player(const run_case& c, int run_seconds, bool load, const as_user& user,
                   const fs::path& dir, bool stalled = false) {
    outcome result;
    const fs::path stamps_file = dir / "stamps.txt";
    fs::remove(stamps_file);
    if (c.exact) {
        std::ofstream(dir / "exact.session") << exact_session(c, run_seconds);
    }
    // The load's processes start in the player's session, and their PIDs
    // come back through a pipe, so that the bench ends each of them.
    int spinners_pipe[2];
    if (pipe2(spinners_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        unguard_children();
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        std::vector<pid_t> spinners;
        if (load) {
            spinners = start_load();
        }
        const auto count = static_cast<std::uint32_t>(spinners.size());
        std::vector<char> told(sizeof count + spinners.size() * sizeof(pid_t));
        std::memcpy(told.data(), &count, sizeof count);
        std::memcpy(told.data() + sizeof count, spinners.data(), spinners.size() * sizeof(pid_t));
        if (write(spinners_pipe[1], told.data(), told.size()) !=
            static_cast<ssize_t>(told.size())) {
            _exit(126);
        }
        if (user.rtprio > 0) {
            const rlimit rtprio{user.rtprio, user.rtprio};
            setrlimit(RLIMIT_RTPRIO, &rtprio);
        }
        if (!user.bus.empty()) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", user.bus.c_str(), 1);
        }
        if (!user.name.empty() &&
            (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
            _exit(126);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        setenv("LD_PRELOAD", TIMESTAMP_IEEE1284, 1);
        setenv("PULSARION_STAMPS", stamps_file.c_str(), 1);
        if (c.exact && stalled) {
            pin_to(last_cpu());
            execl(PULSARION_BIN_DIR "/player", "player", "--session", "exact.session",
                  "--countdown", "0", "--record", "record.jsonl", static_cast<char*>(nullptr));
        } else if (c.exact) {
            execl(PULSARION_BIN_DIR "/player", "player", "--session", "exact.session",
                  "--countdown", "0", static_cast<char*>(nullptr));
        } else {
            execl(PULSARION_BIN_DIR "/player", "player", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(spinners_pipe[1]);
    if (pid < 0) {
        close(spinners_pipe[0]);
        return result;
    }
    child_started(pid);
    const std::vector<pid_t> spinners = read_spinners(spinners_pipe[0]);
    close(spinners_pipe[0]);
    const pid_t staller = stalled ? start_staller(last_cpu()) : -1;
    std::string screen;
    std::size_t seen = 0;
    using std::chrono::seconds;
    const std::string length = std::to_string(run_seconds);
    bool ran = false;
    if (c.exact) {
        ran = wait_for(master, screen, seen, "brain pulse", seconds(10)) &&
              wait_for(master, screen, seen, "Resting", seconds(run_seconds + 30));
    } else if ((ran = wait_for(master, screen, seen, PROMPT, seconds(10)))) {
        type(master, std::string("2\r") + c.hz + "\r" + length + "\r" + c.style + "\r");
        ran = wait_for(master, screen, seen, "brain pulse", seconds(10)) &&
              wait_for(master, screen, seen, PROMPT, seconds(run_seconds + 30));
        type(master, "q\r");
    }
    const auto patience = std::chrono::steady_clock::now() + seconds(10);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > patience) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master, buffer, sizeof buffer) <= 0) {
            usleep(20'000);
        }
    }
    child_gone(pid);
    close(master);
    // The player is gone: its load is the bench's to end (a child subreaper).
    for (pid_t spinner : spinners) {
        end_child(spinner);
    }
    if (staller > 0) {
        end_child(staller);
    }
    if (!ran) {
        return result;
    }
    if (stalled) {
        std::ifstream record(dir / "record.jsonl");
        for (std::string line; std::getline(record, line);) {
            const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
            if (object.is_object() && object.value("record", "") == "run" &&
                object.value("kind", "") == "flash") {
                result.record = object;
                break;
            }
        }
    }

    std::ifstream in(stamps_file);
    std::string head;
    std::getline(in, head);
    std::istringstream words(head);
    std::string word, policy;
    int priority = 0;
    long locked = 0;
    words >> word >> policy >> priority >> word >> locked;
    result.policy = policy == "SCHED_OTHER" ? "normal" : policy + " " + std::to_string(priority);
    result.policy += locked > 0 ? ", memory locked" : ", memory not locked";
    std::vector<port_stamp> data;
    std::vector<long long> console;
    long long ns = 0;
    std::string what;
    unsigned value = 0;
    while (in >> ns >> what >> value) {
        if (what == "data") {
            data.push_back({ns, 0x378, static_cast<std::uint8_t>(value)});
        } else if (what == "console") {
            console.push_back(ns);
        }
    }
    if (data.size() < 2) {
        return result;
    }
    // The port is darkened at start-up (and before a session); the run
    // begins with the first light.
    std::size_t first = 1;
    while (first < data.size() && data[first].value == 0) {
        ++first;
    }
    std::span<const port_stamp> run(data.data() + first, data.size() - first);
    std::int64_t end = -1;
    for (long long at : console) {
        if (at > run.back().ns) {
            end = at;
            break;
        }
    }
    result.figures =
        c.pwm_us > 0 ? pwm_figures(run, c) : edge_figures_us(run, c.style == 'A', c.half_us, end);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.cpu_percent = 100 * cpu / run_seconds;
    return result;
}

int usage() {
    std::fprintf(stderr,
                 "usage: player-bench [--seconds S] [--user NAME] [--stalls] [--only TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    const char* other = "nobody";
    bool stalls_only = false; // the grid under stalls alone
    std::string only;         // the cases whose name holds it
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
            if (seconds < 1 || seconds > 3600) {
                return usage();
            }
        } else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
            other = argv[++i];
        } else if (std::strcmp(argv[i], "--stalls") == 0) {
            stalls_only = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    guard_children();
    // The load's processes outlive the player they were started beside; as a
    // subreaper the bench gets them then, and waits for each it ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string pattern = (fs::temp_directory_path() / "player-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    scratch_path(dir.string());
    scratch_path((dir / "stamps.txt").string());
    scratch_path((dir / "exact.session").string());
    scratch_path((dir / "record.jsonl").string());
    chmod(dir.c_str(), 0777); // the other user writes its stamps here

    std::vector<as_user> users{{"", getuid(), getgid(), "this user", 0, ""}};
    const fs::path bus_dir = dir / "bus";
    pid_t realtimekit = -1;
    std::string unmeasured;
    if (geteuid() == 0) {
        if (const passwd* pw = getpwnam(other)) {
            const std::string nowhere = "unix:path=" + (dir / "no-bus").string();
            const std::string name = other;
            users.push_back(
                {name, pw->pw_uid, pw->pw_gid, name + ", no real-time rights", 0, nowhere});
            if (may_give_rtprio()) {
                users.push_back({name, pw->pw_uid, pw->pw_gid,
                                 name + " with the devices' groups' rtprio 10 (the limits.d rule)",
                                 10, nowhere});
            } else {
                unmeasured = "The bench may not raise a real-time priority limit here (no "
                             "CAP_SYS_RESOURCE), so the limits.d rule's rtprio is not measured.\n";
            }
            if (fs::exists("/run/dbus/system_bus_socket")) {
                users.push_back({name, pw->pw_uid, pw->pw_gid,
                                 name + ", no rights, this system's RealtimeKit", 0, ""});
            } else {
                fs::create_directory(bus_dir);
                scratch_path(bus_dir.string());
                scratch_path((bus_dir / "bus").string());
                scratch_path((bus_dir / "bus.conf").string());
                scratch_path((bus_dir / "rtkit.log").string());
                chmod(bus_dir.c_str(), 0755);
                std::string address;
                realtimekit = start_realtimekit(bus_dir, address);
                if (realtimekit > 0) {
                    users.push_back({name, pw->pw_uid, pw->pw_gid,
                                     name + ", no rights, RealtimeKit (a stand-in on a private "
                                            "bus: this system has no bus)",
                                     0, address});
                }
            }
        }
    }
    std::printf("Machine: %s. The real player in a pseudo-terminal, %d s Stroboscopy runs "
                "and a session file of one run.\n\n",
                machine_line().c_str(), seconds);
    std::printf("| case | user | scheduling in effect | load | half-periods | median error | "
                "99th percentile | maximum | run - cycles x 2 d | CPU, share of a core |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (const as_user& user : users) {
        if (stalls_only) {
            break;
        }
        for (bool load : {false, true}) {
            for (const run_case& c : CASES) {
                if (case_name(c).find(only) == std::string::npos) {
                    continue;
                }
                outcome o = run_player(c, seconds, load, user, dir);
                const run_figures& f = o.figures;
                const char* name = user.label.c_str();
                const char* condition = load ? "every core busy, same session" : "idle";
                std::printf("| %s | %s | %s | %s |", case_name(c).c_str(), name, o.policy.c_str(),
                            condition);
                if (f.complete) {
                    std::printf(" %zu | %.1f us | %.1f us | %.1f us | %+.1f us | %.2f %% |\n",
                                f.half_periods, f.median_us, f.p99_us, f.max_us, f.run_error_us,
                                o.cpu_percent);
                } else {
                    std::printf(" (no whole run recorded) | | | | | |\n");
                }
                std::fflush(stdout);
            }
        }
    }
    // The grid under stalls: the exact 40 Hz session with a busy loop of a
    // higher priority on the player's processor, 2 ms of every 500 ms.
    std::printf("\nThe exact timing's grid under stalls (%s, %d s): a SCHED_FIFO %d busy loop "
                "on the player's processor for %lld ms of every %lld ms; the run's end against "
                "its plan measured from outside, and the player's own --record.\n\n",
                users.front().label.c_str(), seconds, STALL_PRIORITY,
                static_cast<long long>(STALL_FOR.count()),
                static_cast<long long>(STALL_EVERY.count()));
    std::printf("| case | median error | 99th percentile | maximum | run - plan | record: late "
                "up to 10 us, 100 us, 1 ms, more | swallowed | worst | end against plan |\n");
    std::printf("|---|---:|---:|---:|---:|---|---:|---:|---:|\n");
    for (const run_case& c : CASES) {
        if (!c.exact || c.pwm_us > 0 || case_name(c).find(only) == std::string::npos) {
            continue;
        }
        const outcome o = run_player(c, seconds, false, users.front(), dir, true);
        const run_figures& f = o.figures;
        std::printf("| %s Hz %s |", c.hz, c.style == 'A' ? "alternating" : "simultaneous");
        if (!f.complete || o.record.is_null()) {
            std::printf(" (no whole run recorded) | | | | | | | |\n");
            continue;
        }
        const nlohmann::json& late = o.record["late"];
        std::printf(" %.1f us | %.1f us | %.1f us | %+.1f us | %s, %s, %s, %s | %s | %.1f us | "
                    "%+.1f us |\n",
                    f.median_us, f.p99_us, f.max_us, f.run_error_us,
                    late["up_to_10us"].dump().c_str(), late["up_to_100us"].dump().c_str(),
                    late["up_to_1ms"].dump().c_str(), late["over_1ms"].dump().c_str(),
                    o.record["edges_swallowed"].dump().c_str(),
                    o.record.value("worst_late_ns", 0.0) / 1000,
                    o.record.value("end_error_ns", 0.0) / 1000);
        std::fflush(stdout);
    }
    if (realtimekit > 0) {
        kill(realtimekit, SIGTERM); // it ends its bus
        waitpid(realtimekit, nullptr, 0);
        child_gone(realtimekit);
    }
    std::printf("%s", unmeasured.empty() ? "" : ("\n" + unmeasured).c_str());
    fs::remove_all(dir);
    return 0;
}
