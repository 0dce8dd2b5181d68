/*
 * Runs the player and the simulator as child processes and keeps what is known of them for the
 * studio's page. start_run spawns the player and leaves a reader thread to turn its event lines
 * and its standard error into one shared state, whose sequence number wakes wait_for_change so
 * that run_snapshot can be read again. An export has the same shape with its own state, lock and
 * follower thread, while render_sound waits on its caller's thread. find_places comes first, since
 * the others write in the scratch directory it makes; end_runs stops both children and joins both
 * threads.
 */
#include "runs.h"

#include "device.h"

#include "text.h"
#include "text_file.h"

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
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace studio {

namespace {

namespace fs = std::filesystem;

// spawn() numbers the descriptors by their place in its list, so these two values must match the
// order in start_run: {events, lifeline} lands on 3 and 4. The simulator is given another list,
// where 3 is the lifeline and 4 the progress.
constexpr int EVENTS_FD = 3;
constexpr int LIFELINE_FD = 4; // the end only the studio holds: at its end the player ends, dark
// The lowest number high_pipe may hand out, just above the two descriptors a child is given at
// most. A third one in a list would need this raised.
constexpr int FIRST_FREE_FD = 5;
// Limits render_sound only; an export may take as long as it needs.
constexpr auto RENDER_PATIENCE = std::chrono::seconds(120);
constexpr auto END_PATIENCE = std::chrono::seconds(2); // after SIGTERM, before SIGKILL
constexpr const char* SCRATCH_PREFIX = "pulsarion-studio.";
constexpr const char* EDITOR_DIR = "/usr/share/javascript/codemirror"; // libjs-codemirror
constexpr const char* OWNER_FILE = "owner"; // locked by the studio whose directory it is
constexpr std::size_t NOTES_KEPT = 20;
constexpr std::size_t NOTE_BYTES = 2000;

// What a note of the player on standard error says about its device; the
// notes are the devices' own words.
enum class note_means { device_failed };
struct note_row {
    const char* says;
    note_means means;
};
// clang-format off
constexpr note_row NOTE_ROWS[] = {
    // the note says                       which means
    {"; writes to the port are dropped",   note_means::device_failed}, // no port, or not that one
    {"; the LEDs stay dark. ",             note_means::device_failed}, // GPIO lines not taken
};
// clang-format on

struct run_state {
    // Held for every access to the fields below, by the reader thread as well as by the callers.
    std::mutex lock;
    std::condition_variable changed;
    // Raised by changed() and compared only for being different, so several changes may pass
    // between two looks of a follower.
    std::uint64_t sequence = 0;
    // 0 while no player runs. kill() with 0 would signal the studio's own process group, so
    // running is tested before each use.
    pid_t pid = 0;
    bool running = false;
    bool stop_asked = false;
    // idle, running, finished, stopped, failed, device-failed
    std::string outcome = "idle";
    std::string problem;
    std::vector<std::string> notes; // the player's standard error, the latest NOTES_KEPT lines
    bool device_failed = false;
    std::uint64_t run_id = 0; // counts the runs started
    json answer;              // the check of the session that runs (or ran last)
    json session;
    json step;
    json run;
    std::uint64_t begun_us = 0;
    // 0 until the run ends; follow_player fills it in only when no event of the player has done
    // so.
    std::uint64_t ended_us = 0;
    // When the page last showed that it is there; watch_runs stops a run once this is older than
    // PAGE_PATIENCE.
    std::uint64_t followed_us = 0;
    bool closing = false; // the studio ends
    std::string device;   // named for the run ("": the player's own choice)
    std::thread reader;
    int lifeline = -1; // the studio's end of the running player's lifeline
};

run_state state;

// The unused parameter makes a caller show that it holds the lock, without which the sequence
// could change between a waiter's test and its sleep.
void changed(std::unique_lock<std::mutex>&) {
    ++state.sequence;
    state.changed.notify_all();
}

// A file that cannot be opened gives an empty string, the same as an empty file; render_sound
// takes both as a failed render.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv (argv[0] a path, or a name looked up on PATH) with standard
// input from /dev/null, its standard output into out (a path) and its
// standard error into err_fd when given (else into out too); each of
// given[i], when not -1, becomes its descriptor 3 + i. No other descriptor of
// the studio goes with it.
pid_t spawn(std::vector<std::string> argv, const std::string& out, std::vector<int> given,
            std::string& problem, int err_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they are added: standard output must be
    // open before standard error is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] >= 0) {
            // The copy made by dup2 loses the close-on-exec flag, so it survives into the program
            // while the original does not. The originals must lie above all the targets, or one
            // copy could overwrite the source of the next; high_pipe sees to that.
            posix_spawn_file_actions_adddup2(&actions, given[i], EVENTS_FD + static_cast<int>(i));
        }
    }
    // Comes last, once the copies are in place. With two descriptors given it closes everything
    // from 5 up, with none everything from 3 up.
    posix_spawn_file_actions_addclosefrom_np(&actions, EVENTS_FD + static_cast<int>(given.size()));
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // Ignored and blocked signals stay so across an exec. stop_on_signals blocks SIGTERM in the
    // studio, so a child that inherited that mask would leave the SIGTERM of stop_run pending
    // instead of ending.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // One more entry than there are words, for the null that ends the list. The pointers lead into
    // argv's own strings, which live until this function returns.
    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(), [](std::string& w) { return w.data(); });
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) {
        problem = "cannot start " + argv[0] + ": " + std::strerror(error);
        return -1;
    }
    return pid;
}

// A pipe whose ends are above the descriptors a child is given (so that
// handing them on clobbers none), neither inherited by a child unless given.
bool high_pipe(int ends[2]) {
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        // Takes the lowest free number from FIRST_FREE_FD up: a pipe made as 3 and 4 comes back
        // as, say, 5 and 6. The first pair is closed at once.
        ends[i] = fcntl(made[i], F_DUPFD_CLOEXEC, FIRST_FREE_FD);
        close(made[i]);
    }
    if (ends[0] < 0 || ends[1] < 0) {
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0) {
                close(ends[i]);
            }
            // Both ends read -1 after any failure, so that callers can hand them to close_all
            // without knowing how far this got.
            ends[i] = -1;
        }
        return false;
    }
    return true;
}

void close_all(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// A new name in the scratch directory for one request's file.
std::string scratch_file(const places& where, const char* what, const char* suffix) {
    // Atomic, because sounds may be rendered on several threads at once. The count is shared by
    // all kinds of file: run-1.session may be followed by listen-2.session.
    static std::atomic<std::uint64_t> made{0};
    return where.scratch + "/" + what + "-" + std::to_string(++made) + suffix;
}

// Writes text to a new file of the studio's own; false when it cannot.
bool write_private(const std::string& path, std::string_view text) {
    // O_EXCL refuses a name that already exists, even as a symbolic link, so the text cannot land
    // in a file somebody else put there. Mode 0600 keeps it to this user.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = write_all(fd, text);
    // close() stands first so that it runs even after a failed write, and its own failure counts
    // too, since some file systems report a write error only then.
    return close(fd) == 0 && written;
}

// What the player's exit says, when it did not end the run itself.
std::string exit_problem(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return "the player ended with status " + std::to_string(WEXITSTATUS(status));
    }
    // SIGTERM is how the studio itself ends the player, so it is no problem to report. The empty
    // string, also given for exit status 0, makes follow_player call the run stopped.
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) {
        return std::string("the player was ended by ") + strsignal(WTERMSIG(status));
    }
    return {};
}

// One line of the player's events, into the state.
void take_event(std::string_view line) {
    // With false as third argument a malformed line does not throw but gives a discarded value,
    // which is no object and so is dropped by the next test.
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
        return;
    }
    std::unique_lock<std::mutex> hold(state.lock);
    const std::string what = event["event"].get<std::string>();
    if (what == "session") {
        state.session = event;
    } else if (what == "step") {
        state.step = event;
    } else if (what == "run") {
        state.run = event;
    } else if ((what == "finished" || what == "stopped") && state.outcome == "running") {
        // Only the first word of an ending counts: once the outcome is finished, a later stopped
        // event changes nothing.
        state.outcome = what;
        // The player's time is compared with clock_us() values in run_snapshot, so both must come
        // from the same clock.
        state.ended_us = event.value("at_us", clock_us());
    }
    changed(hold);
}

// One line of the player's standard error: kept for the page, and a device
// that failed ends the run, which would go on dark.
void take_note(std::string_view line) {
    std::unique_lock<std::mutex> hold(state.lock);
    // The line is a view into the reader's buffer, which is erased right after this call, so the
    // note has to be a copy.
    state.notes.emplace_back(line.substr(0, NOTE_BYTES));
    if (state.notes.size() > NOTES_KEPT) {
        state.notes.erase(state.notes.begin());
    }
    for (const note_row& row : NOTE_ROWS) {
        if (line.find(row.says) != std::string_view::npos &&
            row.means == note_means::device_failed && !state.device_failed) {
            // Set once a run, so the first failing note stays as the problem and a second one
            // sends no further signal. follow_player turns the flag into the outcome when the
            // player has ended.
            state.device_failed = true;
            state.problem = std::string(line);
            if (state.running && !state.stop_asked) {
                // This runs on the thread that waits for the player later on, so the process is
                // not yet reaped and its number cannot belong to another one.
                kill(state.pid, SIGTERM);
            }
        }
    }
    changed(hold);
}

// Reads the player's events and notes until it closes both, then waits for it.
void follow_player(int events_fd, int notes_fd, pid_t pid) {
    struct source {
        int fd;
        void (*take)(std::string_view);
        std::string pending;
    };
    // Both pipes are watched together: were one read to its end first, the player could fill the
    // other and block in its write for good.
    source sources[] = {{events_fd, take_event, {}}, {notes_fd, take_note, {}}};
    char chunk[4096];
    for (;;) {
        pollfd watched[2];
        int open_count = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            // poll() passes over a negative descriptor and leaves its revents 0, so a source that
            // has ended keeps its slot without being read again.
            watched[i] = {sources[i].fd, POLLIN, 0};
            open_count += sources[i].fd >= 0 ? 1 : 0;
        }
        if (open_count == 0) {
            break;
        }
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            source& from = sources[i];
            // Any event leads to a read, not only POLLIN: when the writer is gone poll() may
            // report just POLLHUP, and the read then returns the 0 that closes the source.
            if (from.fd < 0 || watched[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(from.fd, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                // A last line without its newline still counts, for instance the message of a
                // player that died while writing.
                if (!from.pending.empty()) {
                    from.take(from.pending);
                }
                close(from.fd);
                from.fd = -1;
                continue;
            }
            from.pending.append(chunk, static_cast<std::size_t>(got));
            std::size_t end = 0;
            while ((end = from.pending.find('\n')) != std::string::npos) {
                // The line goes out without its newline and is erased only after the call. From
                // "ab\ncd" the handler gets ab, while cd waits for the next chunk.
                from.take(std::string_view(from.pending).substr(0, end));
                from.pending.erase(0, end + 1);
            }
            if (from.pending.size() > 1 << 20) {
                from.pending.clear(); // no line is that long
            }
        }
    }
    int status = 0;
    // Reached after both pipes have ended, so every event and note is in the state before the
    // outcome is settled below.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::unique_lock<std::mutex> hold(state.lock);
    close_all({state.lifeline});
    state.lifeline = -1;
    state.running = false;
    state.pid = 0;
    if (state.ended_us == 0) {
        state.ended_us = clock_us();
    }
    // Goes before the events: a player that reports stopped after the SIGTERM from take_note still
    // counts as device-failed.
    if (state.device_failed) {
        state.outcome = "device-failed";
    } else if (state.outcome == "running") {
        // The outcome is still running when no finished or stopped event came. Exit status 1 then
        // gives failed, but stopped if a stop was asked; status 0 or an end by SIGTERM gives
        // stopped.
        state.problem = exit_problem(status);
        state.outcome = state.stop_asked || state.problem.empty() ? "stopped" : "failed";
    }
    changed(hold);
}

// The owner of a scratch directory is gone when its owner file is not
// locked; then the directory is left over from a studio that died.
bool owner_gone(const fs::path& dir) {
    const int fd = open((dir / OWNER_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false; // not made by a studio that locks it, or being made now
    }
    // The kernel drops a lock when its holder dies, so getting it without waiting shows that no
    // studio lives here. The close gives it up again.
    const bool gone = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return gone;
}

// Removes the scratch directories of this user's studios that are gone.
void remove_left_over(const fs::path& root) {
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(root, error)) {
        const std::string name = e.path().filename().string();
        struct stat info {};
        // lstat does not follow a symbolic link, so a link with a fitting name is passed over
        // rather than emptied at its target; directories of other users are left alone too.
        if (!name.starts_with(SCRATCH_PREFIX) || lstat(e.path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
            continue;
        }
        if (owner_gone(e.path())) {
            fs::remove_all(e.path(), error);
        }
    }
}

// Makes this studio's scratch directory and locks it as its own for as long
// as the studio lives; empty when it cannot.
std::string make_scratch(const fs::path& root) {
    std::string scratch = (root / (std::string(SCRATCH_PREFIX) + "XXXXXX")).string();
    // mkdtemp writes the chosen letters over the XXXXXX in place, so scratch holds the real name
    // from here on.
    if (mkdtemp(scratch.data()) == nullptr) {
        return {};
    }
    // Locked before it takes its name, so that no other studio finds it unlocked.
    const fs::path owner = fs::path(scratch) / OWNER_FILE;
    const fs::path making = fs::path(scratch) / (std::string(OWNER_FILE) + ".new");
    // O_CLOEXEC matters for the lock as well: a child that kept a copy of this descriptor would
    // hold the lock after the studio's death, and the directory would never look abandoned.
    const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(making.c_str(), owner.c_str()) != 0) {
        close_all({fd});
        std::error_code error;
        fs::remove_all(scratch, error);
        return {};
    }
    return scratch; // the descriptor stays open, and locked, until the studio ends
}

std::string program_beside(const fs::path& bin, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (access((bin / name).c_str(), X_OK) == 0) {
            return (bin / name).string();
        }
    }
    // When none can be run, the first name is given all the same, so that the failure comes at the
    // start of the program, with that name in the message.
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
    // The data lie relative to the program: for /usr/bin/pulsarion-studio this is
    // /usr/share/pulsarion.
    const fs::path share = bin.parent_path() / "share" / "pulsarion";
    where.page = (share / "studio").string();
    where.built_in = (share / "sessions").string();
    where.library = (share / "library").string();
    where.editor = EDITOR_DIR;
    std::error_code ignored;
    const fs::path root = fs::temp_directory_path(ignored);
    remove_left_over(root);
    where.scratch = make_scratch(root);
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
        // getrandom may give fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call adds nothing and is repeated.
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string token;
    for (unsigned char b : bits) {
        char hex[3];
        // Two digits for each byte, with a leading zero, keep the token at 32 characters: the byte
        // 10 becomes 0a.
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::uint64_t clock_us() {
    timespec t{};
    // The monotonic clock does not jump when the time of day is set, so differences between two
    // readings hold. 2 s and 5,000,999 ns give 2,005,000.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1000;
}

json run_snapshot() {
    std::unique_lock<std::mutex> hold(state.lock);
    // After the end the clock is replaced by the time of the end, so the elapsed time stands
    // still.
    const std::uint64_t now = state.running ? clock_us() : state.ended_us;
    const std::uint64_t begun =
        state.session.is_object() ? state.session.value("at_us", state.begun_us) : state.begun_us;
    // The comparison comes before the subtraction because the values are unsigned and a begin
    // later than now would wrap to a huge number. From 1,000,000 to 3,500,000 us makes 2500 ms;
    // before the first run it is 0.
    json snapshot = {{"sequence", state.sequence},
                     {"state", state.outcome},
                     {"elapsed_ms", now > begun && begun != 0 ? (now - begun) / 1000 : 0}};
    if (!state.session.is_null()) {
        snapshot["title"] = state.session.value("title", "");
        // On a json that is not const, operator[] adds a missing key as null, so an event without
        // steps shows null here. A const reference would not allow that lookup.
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
    }
    snapshot["run_id"] = state.run_id;
    snapshot["rehearsal"] = state.device == NO_DEVICE;
    snapshot["notes"] = state.notes;
    return snapshot;
}

std::optional<std::string> start_run(const places& where, const std::string& text,
                                     const json& answer, const std::optional<std::string>& device) {
    // Held to the end, so that two starts cannot both find no run, and the new reader's first
    // event waits until the state of the last run is cleared.
    std::unique_lock<std::mutex> hold(state.lock);
    if (state.running) {
        return "a session is running: one run at a time";
    }
    if (state.reader.joinable()) {
        // Joining under the lock cannot block for good: running turns false in the reader's last
        // locked section, after which it only removes its file.
        state.reader.join();
    }
    const std::string path = scratch_file(where, "run", ".session");
    if (!write_private(path, text)) {
        return "cannot write the session for the player: " + std::string(std::strerror(errno));
    }
    int events[2] = {-1, -1};
    int lifeline[2] = {-1, -1};
    int notes[2] = {-1, -1};
    if (!high_pipe(events) || !high_pipe(lifeline) || !high_pipe(notes)) {
        // Saved first, since the calls to close and remove may change errno.
        const int error = errno;
        close_all({events[0], events[1], lifeline[0], lifeline[1], notes[0], notes[1]});
        std::remove(path.c_str());
        return std::string("cannot make a pipe: ") + std::strerror(error);
    }
    std::vector<std::string> argv{where.player,  "--session",  path,
                                  "--countdown", "0",          "--events",
                                  "/dev/fd/3",   "--lifeline", std::to_string(LIFELINE_FD)};
    if (device) {
        argv.insert(argv.end(), {"--device", *device});
    }
    std::string problem;
    const pid_t pid = spawn(argv, "/dev/null", {events[1], lifeline[0]}, problem, notes[1]);
    // The studio must drop its copies of the child's ends. While it held a write end, the reads in
    // follow_player would not reach their end after the player's exit.
    close_all({events[1], lifeline[0], notes[1]});
    if (pid < 0) {
        close_all({events[0], lifeline[1], notes[0]});
        std::remove(path.c_str());
        return problem;
    }
    state.pid = pid;
    state.lifeline = lifeline[1];
    state.running = true;
    state.stop_asked = false;
    state.device_failed = false;
    state.outcome = "running";
    state.problem.clear();
    state.notes.clear();
    // Null marks an event that has not come yet; run_snapshot leaves out the fields that depend on
    // it.
    state.session = state.step = state.run = json();
    state.answer = answer;
    state.device = device.value_or("");
    ++state.run_id;
    state.begun_us = state.followed_us = clock_us();
    state.ended_us = 0;
    state.reader = std::thread([events = events[0], notes = notes[0], pid, path] {
        follow_player(events, notes, pid);
        // The session file stays until the player has ended, as only then is it certain not to be
        // read any more.
        std::remove(path.c_str());
    });
    changed(hold);
    return std::nullopt;
}

json running_answer() {
    std::lock_guard<std::mutex> hold(state.lock);
    return {{"run_id", state.run_id}, {"answer", state.answer}};
}

void stop_run() {
    std::unique_lock<std::mutex> hold(state.lock);
    if (!state.running) {
        return;
    }
    state.stop_asked = true;
    kill(state.pid, SIGTERM);
    // The wait releases the lock, which the reader needs to record the end. After ten seconds this
    // returns even if the player still runs, so a return does not prove the end.
    state.changed.wait_for(hold, std::chrono::seconds(10), [] { return !state.running; });
}

void page_follows() {
    std::lock_guard<std::mutex> hold(state.lock);
    state.followed_us = clock_us();
}

void watch_runs() {
    std::unique_lock<std::mutex> hold(state.lock);
    while (!state.closing) {
        // Any change wakes this early, but half a second is the longest it sleeps, so a page that
        // fell silent is noticed soon after its patience is over.
        state.changed.wait_for(hold, std::chrono::milliseconds(500));
        const auto patience_us =
            static_cast<std::uint64_t>(std::chrono::microseconds(PAGE_PATIENCE).count());
        if (state.running && clock_us() - state.followed_us > patience_us) {
            // stop_run takes the same lock, which is not recursive, so it has to be free here.
            hold.unlock();
            stop_run();
            hold.lock();
        }
    }
}

void wake_followers() {
    std::lock_guard<std::mutex> hold(state.lock);
    state.changed.notify_all();
}

std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> hold(state.lock);
    // The test comes before the first sleep, so a change made since the caller's last look returns
    // at once. When patience runs out the result equals seen.
    state.changed.wait_for(hold, patience, [seen] { return state.sequence != seen; });
    return state.sequence;
}

namespace {

// A time in seconds as the simulator takes it: 12.345.
std::string seconds_text(std::uint64_t ms) {
    char text[32];
    // The padding keeps the places right: 12045 ms becomes 12.045, where a plain number would give
    // 12.45.
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// The simulated player's words for the session file's sound: binaural, its
// lifeline descriptor 3, so that a render ends with the studio.
std::vector<std::string> simulated_player(const std::string& session) {
    // These words follow the simulator's own options. The lifeline must therefore be first in the
    // list given to spawn(), which puts it on descriptor 3.
    return {"player",      "--session",  session,
            "--countdown", "0",          "--sound",
            "binaural",    "--lifeline", std::to_string(EVENTS_FD)};
}

// Removes its files on every way out of render_sound; names that were never created do no harm.
struct removed_files {
    std::vector<std::string> paths;
    ~removed_files() {
        for (const std::string& p : paths) {
            std::remove(p.c_str());
        }
    }
};

} // namespace

std::string render_sound(const places& where, const std::string& text, std::uint64_t from_ms,
                         std::uint64_t length_ms, const std::atomic<bool>& cancelled,
                         std::string& problem) {
    const std::string session = scratch_file(where, "listen", ".session");
    const std::string wav = scratch_file(where, "listen", ".wav");
    const std::string log = scratch_file(where, "sim", ".log");
    const removed_files files{{session, wav, log}};
    if (!write_private(session, text)) {
        problem =
            "cannot write the session for the simulator: " + std::string(std::strerror(errno));
        return {};
    }
    int lifeline[2];
    if (!high_pipe(lifeline)) {
        problem = std::string("cannot make a pipe: ") + std::strerror(errno);
        return {};
    }
    // Only the stretch is rendered: the sound before it only moves the
    // generator on, and the simulation ends where the stretch does.
    std::vector<std::string> argv{
        where.simulator, "--sound-file",         wav, "--from", seconds_text(from_ms),
        "--length",      seconds_text(length_ms)};
    const std::vector<std::string> player = simulated_player(session);
    argv.insert(argv.end(), player.begin(), player.end());
    const pid_t pid = spawn(argv, log, {lifeline[0]}, problem);
    close(lifeline[0]);
    if (pid < 0) {
        close(lifeline[1]);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + RENDER_PATIENCE;
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    int status = 0;
    // Asks without blocking, every 20 ms, so that the caller's cancellation and the deadline are
    // noticed while the simulator works.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!ended_at && (now > deadline || cancelled.load())) {
            problem = cancelled.load() ? "the render was no longer wanted"
                                       : "the simulator took too long";
            kill(pid, SIGTERM); // it removes its unfinished sound file
            // Marks that SIGTERM has been sent, so that it goes out once; SIGKILL follows when
            // END_PATIENCE has passed since.
            ended_at = now;
        } else if (ended_at && now > *ended_at + END_PATIENCE) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(lifeline[1]);
    // A render that was given up stays so, even if the simulator finished well in the meantime;
    // problem already says why.
    if (ended_at) {
        return {};
    }
    // Read into memory now, because the file is removed when this function returns.
    std::string sound = read_all(wav);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sound.empty()) {
        problem = "the simulator could not render the sound: " + read_all(log).substr(0, 2000);
        return {};
    }
    return sound;
}

namespace {

// The export of a session's whole sound, one at a time.
struct export_state {
    // Held for each access to the fields below; it is separate from the run's lock, so an export
    // and a run do not wait for each other.
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t export_id = 0;
    std::string outcome = "idle"; // idle, rendering, done, failed, cancelled
    std::string format;
    std::string path; // the file, once done
    std::uint64_t rendered_ms = 0;
    std::uint64_t real_ms = 0;
    std::uint64_t bytes = 0;
    std::string problem;
    pid_t pid = 0;
    bool cancel_asked = false;
    int lifeline = -1; // the studio's end of the simulated player's lifeline
    std::thread follower;
};

export_state exported;

// Reads the simulator's progress until it ends, then what it made.
void follow_export(int progress_fd, pid_t pid, std::string out, std::string session,
                   std::string log) {
    std::string pending;
    char chunk[512];
    for (;;) {
        const ssize_t got = read(progress_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            // A line that is not a whole number is dropped and leaves the last progress standing.
            const std::optional<std::uint64_t> ms =
                bounded_whole(std::string_view(pending).substr(0, end), UINT64_MAX / 2);
            pending.erase(0, end + 1);
            if (ms) {
                std::lock_guard<std::mutex> hold(exported.lock);
                exported.rendered_ms = *ms;
            }
        }
        if (pending.size() > 64) {
            pending.clear(); // no line of a time is that long
        }
    }
    close(progress_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    struct stat info {};
    const bool made = stat(out.c_str(), &info) == 0 && info.st_size > 0;
    std::lock_guard<std::mutex> hold(exported.lock);
    close_all({exported.lifeline});
    exported.lifeline = -1;
    exported.pid = 0;
    // Tested first, so a file completed just before the signal is thrown away as well.
    if (exported.cancel_asked) {
        exported.outcome = "cancelled";
        std::remove(out.c_str());
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && made) {
        exported.outcome = "done";
        exported.path = out;
        exported.bytes = static_cast<std::uint64_t>(info.st_size);
        // The last line of progress may fall short of the end, so the full length is set here.
        exported.rendered_ms = exported.real_ms;
    } else {
        exported.outcome = "failed";
        exported.problem =
            "the simulator could not render the sound: " + read_all(log).substr(0, 2000);
        std::remove(out.c_str());
    }
    std::remove(session.c_str());
    std::remove(log.c_str());
    exported.changed.notify_all();
}

} // namespace

std::optional<std::string> start_export(const places& where, const std::string& text,
                                        const std::string& format, std::uint64_t real_ms) {
    if (format != "flac" && format != "wav") {
        return "a sound is exported as flac or wav";
    }
    std::unique_lock<std::mutex> hold(exported.lock);
    if (exported.outcome == "rendering") {
        return "an export is rendering: one at a time";
    }
    if (exported.follower.joinable()) {
        // The outcome leaves rendering only in the follower's last locked section, so this thread
        // is about to end and needs the lock no more.
        exported.follower.join();
    }
    if (!exported.path.empty()) {
        std::remove(exported.path.c_str()); // the export before this one
        // Cleared along with the file: if this start fails further on, the outcome may still read
        // done, and export_file then gives an empty name rather than that of a removed file.
        exported.path.clear();
    }
    const std::string session = scratch_file(where, "export", ".session");
    const std::string out = scratch_file(where, "export", ("." + format).c_str());
    const std::string log = scratch_file(where, "sim", ".log");
    if (!write_private(session, text)) {
        return "cannot write the session for the simulator: " + std::string(std::strerror(errno));
    }
    int lifeline[2] = {-1, -1};
    int progress[2] = {-1, -1};
    if (!high_pipe(lifeline) || !high_pipe(progress)) {
        const int error = errno;
        close_all({lifeline[0], lifeline[1], progress[0], progress[1]});
        std::remove(session.c_str());
        return std::string("cannot make a pipe: ") + std::strerror(error);
    }
    // The simulated player holds its lifeline as descriptor 3; the progress
    // comes on descriptor 4.
    std::vector<std::string> argv{where.simulator, "--sound-file", out, "--progress-fd",
                                  std::to_string(EVENTS_FD + 1)};
    const std::vector<std::string> player = simulated_player(session);
    argv.insert(argv.end(), player.begin(), player.end());
    std::string problem;
    // The order decides the numbers: the lifeline becomes 3, as simulated_player says, and the
    // progress 4, as --progress-fd says.
    const pid_t pid = spawn(argv, log, {lifeline[0], progress[1]}, problem);
    // With its own copy of the progress pipe's write end open, the studio would leave
    // follow_export waiting for an end that does not come.
    close_all({lifeline[0], progress[1]});
    if (pid < 0) {
        close_all({lifeline[1], progress[0]});
        std::remove(session.c_str());
        return problem;
    }
    ++exported.export_id;
    exported.outcome = "rendering";
    exported.format = format;
    exported.rendered_ms = 0;
    exported.real_ms = real_ms;
    exported.bytes = 0;
    exported.problem.clear();
    exported.pid = pid;
    exported.cancel_asked = false;
    exported.lifeline = lifeline[1];
    exported.follower = std::thread(follow_export, progress[0], pid, out, session, log);
    return std::nullopt;
}

json export_snapshot() {
    std::lock_guard<std::mutex> hold(exported.lock);
    json snapshot = {{"export_id", exported.export_id}, {"state", exported.outcome},
                     {"format", exported.format},       {"rendered_ms", exported.rendered_ms},
                     {"real_ms", exported.real_ms},     {"bytes", exported.bytes}};
    if (!exported.problem.empty()) {
        snapshot["problem"] = exported.problem;
    }
    return snapshot;
}

void cancel_export() {
    std::unique_lock<std::mutex> hold(exported.lock);
    if (exported.outcome != "rendering") {
        return;
    }
    exported.cancel_asked = true;
    kill(exported.pid, SIGTERM); // it removes its unfinished sound file
    // The wait lets go of the lock so that the follower can record the end. Only if that takes
    // longer than END_PATIENCE does SIGKILL follow, and then the wait has no limit.
    if (!exported.changed.wait_for(hold, END_PATIENCE,
                                   [] { return exported.outcome != "rendering"; }) &&
        exported.pid > 0) {
        kill(exported.pid, SIGKILL);
        exported.changed.wait(hold, [] { return exported.outcome != "rendering"; });
    }
}

std::string export_file(std::uint64_t export_id, std::string& format) {
    std::lock_guard<std::mutex> hold(exported.lock);
    // The number keeps a request for an earlier export from getting the sound of a later one. The
    // name given is good until the next start_export removes the file.
    if (exported.outcome != "done" || exported.export_id != export_id) {
        return {};
    }
    format = exported.format;
    return exported.path;
}

void end_runs() {
    stop_run();
    cancel_export();
    {
        std::unique_lock<std::mutex> hold(exported.lock);
        // Moved out and joined without the lock, since the follower may still need it to finish. A
        // second call finds nothing to join.
        std::thread follower = std::move(exported.follower);
        hold.unlock();
        if (follower.joinable()) {
            follower.join();
        }
    }
    std::unique_lock<std::mutex> hold(state.lock);
    // Ends the loop of watch_runs at its next wake.
    state.closing = true;
    state.changed.notify_all();
    std::thread reader = std::move(state.reader);
    hold.unlock();
    if (reader.joinable()) {
        reader.join();
    }
}

void stop_on_signals(std::function<void()> done) {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal_number);
    }
    // Threads inherit this mask, so it must be set before the others start: a thread with these
    // signals unblocked could take one and end the process before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending, done = std::move(done)] {
        int caught = 0;
        while (sigwait(&ending, &caught) != 0) {
        }
        // The run is stopped before done() is called, both on this thread, where locks may be
        // taken as they could not be in a signal handler. Only the first signal is acted on.
        stop_run();
        done();
    }).detach();
}

std::string open_in_browser(const std::string& url, const places& where) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return {};
    }
    // The key goes in a private file that sends the browser on, never in a
    // command line, which every user of the machine can read.
    std::string dir = where.scratch;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    // The runtime directory is used only if it is an absolute path to a directory of this user's
    // that is closed to everyone else: mode 0700 passes, 0750 does not. Otherwise the scratch
    // directory serves.
    if (runtime != nullptr && *runtime == '/' && stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0) {
        dir = runtime;
    }
    const std::string page = dir + "/pulsarion-studio-" + std::to_string(getpid()) + "-open.html";
    const std::string text = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" +
                             url +
                             "\">\n"
                             "<title>Pulsarion Studio</title></head>\n<body><p><a href=\"" +
                             url + "\">Open Pulsarion Studio</a></p></body></html>\n";
    // write_private refuses an existing name, and a process number can come round again, so a page
    // left by an earlier studio must go first.
    std::remove(page.c_str());
    if (!write_private(page, text)) {
        return {};
    }
    std::string problem;
    const pid_t pid = spawn({"xdg-open", page}, "/dev/null", {}, problem);
    if (pid > 0) {
        // Waits for the child on a thread of its own, so that it does not stay behind as a zombie
        // and the caller is not held up.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
    // The page is written by now, so its name is returned even when the browser could not be
    // started.
    return page;
}

} // namespace studio
