// pulsarion-studio's API, through cpp-httplib's client: the key, the Host and
// Origin rules, the body limit, names in the sessions directory, the check and
// chart, and a run of the real player on the stand-in parallel port.
#include "program_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Drives the real studio program as a child process over loopback HTTP and judges it from three
// sides: its answers, the files in a scratch directory, and the log that the preloaded port
// library writes. The fixture's start launches the studio and reads the port and key from the
// first line it prints; the request helpers build their address, cookie and Origin from these, so
// start must have succeeded before a request is made. Runs and renders go on in other processes,
// so the tests poll with soon rather than expect an effect at once. The helpers over /proc find
// those processes, to show that they exist, have ended, or carry no key.
const std::string BIN = PULSARION_BIN_DIR;

using steady = std::chrono::steady_clock;

// The processes of the machine, as /proc shows them.
std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    std::error_code error;
    // With the error code given, a /proc that cannot be opened yields an empty walk instead of an
    // exception. Entries such as "self" or "meminfo" fail the digits test below, so stoi sees
    // digits alone. The list is a snapshot: a process in it may have ended before a caller reads
    // its files.
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
        const std::string name = e.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// A process's arguments (or its environment: what = "environ").
std::vector<std::string> words_of(pid_t pid, const char* what = "cmdline") {
    const std::string all = test_files::read_file("/proc/" + std::to_string(pid) + "/" + what);
    std::vector<std::string> words;
    std::size_t at = 0;
    // The words are ended by NUL bytes. For "a\0b\0" the loop takes "a" at 0 and "b" at 2, then at
    // is 4, the size, so the closing NUL adds no empty word; an empty argument between two NULs is
    // kept. Text without a last NUL gives npos: substr then clips to the end, and at is set to the
    // size because npos + 1 would wrap to 0 and begin again.
    while (at < all.size()) {
        const std::size_t end = all.find('\0', at);
        words.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return words;
}

// Gives 0 when the stat text does not parse. process_with compares the result with a parent only
// when that parent is not 0, so such a process is passed over rather than matched by mistake.
pid_t parent_of(pid_t pid) {
    const std::string stat = test_files::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses, and the name may itself hold blanks
    // or parentheses, so the fields are counted from the last one. In "42 (a) b) S 7 1" the scan
    // starts after "b)" and reads the state S and the parent 7.
    const std::size_t close = stat.rfind(')');
    int parent = 0;
    char state = 0;
    return close != std::string::npos &&
                   std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2
               ? parent
               : 0;
}

// The first process whose arguments hold every one of words.
pid_t process_with(const std::vector<std::string>& words, pid_t parent = 0) {
    for (pid_t pid : all_pids()) {
        const std::vector<std::string> argv = words_of(pid);
        // A word must equal a whole argument, not a part of one, and the order does not matter.
        // The parent is looked up last, so a stat file is read only for processes whose arguments
        // already match. Callers name the sessions directory or a parent to tell this test's
        // processes from those of another test running at the same time.
        if (std::all_of(words.begin(), words.end(),
                        [&](const std::string& w) {
                            return std::find(argv.begin(), argv.end(), w) != argv.end();
                        }) &&
            (parent == 0 || parent_of(pid) == parent)) {
            return pid;
        }
    }
    return 0;
}

// A plain TCP connection to the studio, for what cpp-httplib's client will
// not send (a head a byte at a time, a connection that says nothing).
int connect_to(int port) {
    // Close-on-exec keeps these connections out of any program started later; a copy held there
    // would keep a connection open after the test closed its own.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure of either call comes back as -1: the socket that could not be made is already -1,
    // and one that could not connect is closed first.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only a part of the text, so the loop drops what was taken and sends the
        // rest. MSG_NOSIGNAL matters where the studio has closed the connection: the call then
        // fails and this gives false, where a SIGPIPE would end the whole test program.
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

double seconds_since(steady::time_point t) {
    return std::chrono::duration<double>(steady::now() - t).count();
}

// A studio of its own for each test, on a free port, with the stand-in port
// (its calls stamped with the monotonic clock).
struct studio_process : ::testing::Test {
    // Declared before studio and therefore destroyed after it, so the process object goes first
    // and the directory it works in last.
    test_files::scratch_directory scratch;
    std::unique_ptr<runner::process> studio;
    // The port and the token are read afresh by each start. Headers or clients made before a
    // restart belong to the studio that has ended.
    int port = 0;
    std::string token;
    fs::path log;
    fs::path dir;

    void SetUp() override {
        // The skip returns before start, so studio stays null and the test's body does not run.
        // TearDown still runs, and end_studio does nothing for a null studio.
        if (std::string(FAKE_IEEE1284).find(' ') != std::string::npos) {
            GTEST_SKIP() << "the stand-in port's path has a blank, and the loader splits "
                            "LD_PRELOAD at blanks: the studio's player could not load it";
        }
        // Both paths have to be set before start, which puts them into the studio's arguments and
        // environment. The log stays the same across restarts within one test, so writes of an
        // earlier studio remain in it.
        log = scratch.path() / "port.log";
        dir = scratch.path() / "sessions";
        start();
    }
    void TearDown() override { end_studio(); }

    // (Re)starts the studio with more arguments and environment.
    void start(const std::vector<std::string>& more_args = {"--no-browser"},
               const std::vector<std::string>& more_env = {}) {
        // A studio already running is ended before the next one starts, so a test may call start
        // again with other arguments. Arguments given here take the place of the default
        // "--no-browser", so a caller that wants no browser has to name it again.
        end_studio();
        std::vector<std::string> argv{BIN + "/pulsarion-studio", "--port", "0", "--dir",
                                      dir.string()};
        argv.insert(argv.end(), more_args.begin(), more_args.end());
        std::vector<std::string> env{std::string("LD_PRELOAD=") + FAKE_IEEE1284 + ":" + FAKE_GPIOD,
                                     "FAKE_IEEE1284_PORTS=0x378",
                                     "FAKE_IEEE1284_LOG=" + log.string(),
                                     "FAKE_IEEE1284_STAMPS=1",
                                     "FAKE_GPIOD_LOG=" + (scratch.path() / "gpiod.log").string(),
                                     "HOME=" + scratch.path().string()};
        for (const std::string& e : more_env) {
            // The name keeps its '=', so that "HOME=" cannot match a longer name that begins the
            // same way. "FAKE_IEEE1284_PORTS=" thus drops the entry "FAKE_IEEE1284_PORTS=0x378"
            // and takes its place with an empty value. Each entry must hold an '=': without one,
            // npos + 1 is 0, the name is empty, and it would match and erase everything gathered
            // so far.
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& old) { return old.starts_with(name); });
            env.push_back(e);
        }
        // unset names what the studio is not to take over from the environment the tests run in,
        // such as a real display or the developer's own settings. The entries of env share some of
        // these prefixes and have to reach the studio all the same, since the log and the
        // preloaded libraries depend on them.
        studio = std::make_unique<runner::process>(runner::command{
            .argv = argv,
            .env = env,
            .unset = {"FAKE_", "LD_PRELOAD=", "PULSARION_", "DISPLAY=", "WAYLAND_DISPLAY="}});
        // The studio asked for port 0, so the address is known only once its first line is out. A
        // failed ASSERT here returns from start alone: called from SetUp it keeps the test's body
        // from running, but a test that calls start itself goes on.
        ASSERT_TRUE(studio->wait_for("\n"));
        const std::string& out = studio->output();
        const std::string first = out.substr(0, out.find('\n'));
        std::smatch m;
        // The whole first line has to be the address, with nothing before or after it, and the key
        // has to be 32 lower-case hex digits. The matches point into first, which must therefore
        // outlive the two reads of m below.
        ASSERT_TRUE(std::regex_match(
            first, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32}))")))
            << first;
        port = std::stoi(m[1]);
        token = m[2];
    }
    void end_studio() {
        // The signal goes before finish, because the studio serves until it is told to end. The
        // reset makes a second call do nothing, which is why tests that end the studio themselves
        // reset it too: TearDown then has nothing left to signal.
        if (studio) {
            studio->send(SIGTERM);
            studio->finish();
            studio.reset();
        }
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    // With as_page false the Origin is left out, as in a plain GET, which the studio answers on
    // the cookie alone. A POST that saves is refused without it, so post asks for both.
    httplib::Headers with_key(bool as_page = true) const {
        httplib::Headers h{{"Cookie", "pulsarion-studio=" + token}};
        if (as_page) {
            h.emplace("Origin", origin());
        }
        return h;
    }
    httplib::Client client() const {
        // Each call makes a client of its own, so threads that send at the same time share no
        // connection. The read timeout is far above the library's default of a few seconds,
        // because an answer may have to wait for a render or for the player to end.
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         httplib::Headers h = {}) const {
        // Empty headers mean the page's own, key and Origin together. This helper therefore cannot
        // send a request without headers; a test that wants one without the key calls the client
        // directly, and one that leaves out the Origin passes the cookie by itself.
        if (h.empty()) {
            h = with_key();
        }
        return client().Post(path.c_str(), h, body, "text/plain");
    }
    httplib::Result get(const std::string& path) const {
        return client().Get(path.c_str(), with_key(false));
    }
    json state() const {
        httplib::Result r = client().Get("/api/state", with_key(false));
        // A request that got no answer gives a null json, which contains no member; the HTTP
        // status is not looked at.
        return r ? json::parse(r->body) : json();
    }
    // The data register's writes, in order, each with its time.
    std::vector<std::pair<std::int64_t, unsigned>> stamped_writes() const {
        std::vector<std::pair<std::int64_t, unsigned>> out;
        for (const std::string& line : runner::lines_of(test_files::read_file(log))) {
            long long at = 0;
            unsigned value = 0;
            // Only lines that yield both numbers are kept. "5 data 0x0378 0x3" gives the time 5
            // and the value 3, while "5 release 0x0378" stops at the word after the first number
            // and is passed over. The log is read anew at each call, so a later call sees the
            // writes made since.
            if (std::sscanf(line.c_str(), "%lld data 0x0378 0x%x", &at, &value) == 2) {
                out.emplace_back(at, value);
            }
        }
        return out;
    }
    std::vector<unsigned> data_writes() const {
        std::vector<unsigned> out;
        for (const auto& [at, value] : stamped_writes()) {
            out.push_back(value);
        }
        return out;
    }
    template <class Check> bool soon(Check check) const {
        // The check is tried first and waited for afterwards, up to 600 times 100 ms apart: about
        // a minute, and longer by whatever the checks themselves take. A caller's check may be run
        // many times, so it must not change what it looks at.
        for (int i = 0; i < 600; ++i) {
            if (check()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// Two steps, since the title is not one, lasting six minutes together. That is well over the
// minute soon waits, so a run of it does not come to its natural end while a test is watching, and
// "stopped" can be told from "finished".
constexpr const char* GOOD = "title API\nstrobe 10 5:00 S\nslip 10 11 1:00 A\n";

TEST_F(studio_process, WithoutTheKeyEveryPathIs403AndNothingElse) {
    // A path that does not exist also gives 403 and not 404, so without the key nothing can be
    // learned of which paths there are. The last one carries a key of the right length and digits,
    // which shows that the value is compared and not just the form.
    for (const char* path : {"/", "/studio.js", "/api/sessions", "/api/state", "/api/progress",
                             "/nothing", "/?token=0123456789abcdef0123456789abcdef"}) {
        httplib::Result r = client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
        EXPECT_EQ(r->body, "") << path;
    }
    // The Origin is the right one here, so the refusal can come only from the missing cookie.
    httplib::Result r = client().Post("/api/check", {{"Origin", origin()}}, GOOD, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The key in the query opens the page and sets the cookie.
    r = client().Get(("/?token=" + token).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("id=\"editor\""), std::string::npos);
    // The whole header is compared, so an attribute added, dropped or moved fails. HttpOnly hides
    // the key from scripts, and SameSite=Strict keeps the browser from sending it with requests
    // that other sites cause.
    EXPECT_EQ(r->get_header_value("Set-Cookie"),
              "pulsarion-studio=" + token + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST_F(studio_process, HostAndOriginMustBeThePage) {
    const std::string p = std::to_string(port);
    // clang-format off
    const std::pair<std::string, int> hosts[] = {
        // Host header             status
        {"127.0.0.1:" + p,         200},
        {"localhost:" + p,         200},
        {"evil.example:" + p,      403},
        {"127.0.0.1",              403},
        {"127.0.0.1:1" + p,        403},
    };
    // clang-format on
    for (const auto& [host, status] : hosts) {
        // Headers are a multimap, so the set is built afresh in each round; adding to the one
        // before would send two Hosts. The last case puts a 1 before the port, 40000 becoming
        // 140000, to catch a comparison that looks at the end of the port alone.
        httplib::Headers h = with_key(false);
        h.emplace("Host", host);
        httplib::Result r = client().Get("/api/sessions", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << host;
    }
    for (const std::string o : {"", "http://evil.example", "http://127.0.0.1:1", "null"}) {
        httplib::Headers h{{"Cookie", "pulsarion-studio=" + token}};
        // The empty string stands for no Origin at all. Of the others, one has the right host with
        // another port, and "null" is what browsers send for a page without an origin of its own,
        // such as a sandboxed frame.
        if (!o.empty()) {
            h.emplace("Origin", o);
        }
        httplib::Result r = post("/api/save?name=x.session", "strobe 10 1 S\n", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << o;
    }
    // A 403 alone would not show that the save was stopped in time; the file must be absent as
    // well.
    EXPECT_FALSE(fs::exists(scratch.path() / "sessions" / "x.session"));
}

TEST_F(studio_process, CheckAndChartAreThePlayers) {
    httplib::Result r = post("/api/check", "title T\nstrobe 10 1 S\nstrobe 10 1 Q\n");
    ASSERT_TRUE(r);
    json answer = json::parse(r->body);
    ASSERT_EQ(answer["errors"].size(), 1u);
    EXPECT_EQ(answer["errors"][0]["line"], 3);
    const fs::path delta = fs::path(SESSIONS_DIR) / "delta-force.session";
    r = post("/api/check", test_files::read_file(delta));
    ASSERT_TRUE(r);
    answer = json::parse(r->body);
    // The player itself is run on the same file and its output compared byte for byte with the
    // report, so the studio can neither reword the player's check nor fall behind it. The chart
    // path must likewise give exactly the chart that comes with the check.
    runner::result check = runner::run({.argv = {BIN + "/player", "--check", delta.string()}});
    EXPECT_EQ(answer["report"], check.out);
    r = post("/api/chart", test_files::read_file(delta));
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body), answer["chart"]);
    EXPECT_EQ(post("/api/chart", "strobe\n")->status, 400);
}

TEST_F(studio_process, SavesOnlyPlainNamesWholeAndWithinTheLimit) {
    // "%2F" is a slash once the query is decoded, so the name has to be judged after decoding:
    // both spellings must fail. The other cases are a leading dot, another extension and an
    // absolute path.
    for (const char* name : {"../x.session", "..%2Fx.session", "a%2Fb.session", ".x.session",
                             "x.txt", "%2Ftmp%2Fx.session"}) {
        httplib::Result r = post(std::string("/api/save?name=") + name, "strobe 10 1 S\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << name;
    }
    // From the sessions directory "../x.session" would land here, one level up.
    EXPECT_FALSE(fs::exists(scratch.path() / "x.session"));
    httplib::Result r = post("/api/save?name=calm.session", "strobe 10 1 S\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(test_files::read_file(scratch.path() / "sessions" / "calm.session"),
              "strobe 10 1 S\n");
    r = client().Get("/api/sessions", with_key(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["files"], json::array({"calm.session"}));
    // Over a mebibyte is refused, and the file stays as it was.
    r = post("/api/save?name=calm.session", std::string((1 << 20) + 1, '#'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(test_files::read_file(scratch.path() / "sessions" / "calm.session"),
              "strobe 10 1 S\n");
    // The decoded name ends in ".session", so the extension is in order and the refusal must come
    // from the path in it.
    r = client().Get("/api/session?name=..%2F..%2Fetc%2Fpasswd.session", with_key(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

// A .sbg file of the directory is listed apart and opens, read-only, as the
// session it imports to, with the importer's report; that session checks clean.
TEST_F(studio_process, ImportedSbgFilesOpenAsTheirSessions) {
    const fs::path dir = scratch.path() / "sessions";
    test_files::write_file(dir / "evening.sbg", "## a short evening\n"
                                                "calm: 200+10/40 pink/20\n"
                                                "deep: 150+4/40\n"
                                                "off: -\n"
                                                "NOW calm\n"
                                                "+00:02:00 deep\n"
                                                "+00:04:00 off\n");
    test_files::write_file(dir / "broken.sbg", "this is no schedule\n");
    httplib::Result r = client().Get("/api/sessions", with_key(false));
    ASSERT_TRUE(r);
    // The broken file is listed beside the good one: the listing goes by the name, and what a file
    // holds is judged only when it is opened.
    EXPECT_EQ(json::parse(r->body)["imported"], json::array({"broken.sbg", "evening.sbg"}));
    EXPECT_EQ(json::parse(r->body)["files"], json::array());

    r = client().Get("/api/session?name=evening.sbg&from=import", with_key(false));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json file = json::parse(r->body);
    EXPECT_EQ(file["read_only"], true);
    EXPECT_EQ(file["imported"], true);
    const std::string text = file["text"];
    // Each tone-set held two minutes, its beat the light's frequency.
    EXPECT_NE(text.find("strobe 10 120 S\n"), std::string::npos) << text;
    EXPECT_NE(text.find("strobe 4 120 S\n"), std::string::npos) << text;
    r = post("/api/check", text);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["errors"].size(), 0u) << r->body;

    r = client().Get("/api/session?name=broken.sbg&from=import", with_key(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // The rules for names hold for imports too, with their own extension: "x.session" is a good
    // name elsewhere and is refused here.
    for (const char* name : {"..%2Fx.sbg", ".x.sbg", "x.session"}) {
        r = client().Get(std::string("/api/session?name=") + name + "&from=import",
                         with_key(false));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << name;
    }
}

TEST_F(studio_process, RunFollowsThePlayerUntilStop) {
    httplib::Result r = post("/api/run", GOOD);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(post("/api/run", GOOD)->status, 409); // one run at a time
    // The page's progress: the player's events as Server-Sent Events.
    std::string seen;
    std::thread follower([&] {
        httplib::Client c = client();
        // The receiver ends the request by returning false, once the first step has been told. An
        // event may arrive in pieces, so the search runs over everything gathered and not over the
        // latest piece. The string needs no lock, because this thread reads it only after the
        // join.
        c.Get("/api/progress", with_key(false), [&](const char* data, std::size_t n) {
            seen.append(data, n);
            return seen.find("\"step\":1") == std::string::npos;
        });
    });
    follower.join();
    EXPECT_NE(seen.find("data: {"), std::string::npos);
    // Nobody follows the progress any more from here on, and the studio stops a run that no page
    // follows, so the checks down to Stop have to be done while it still allows the run to go on.
    ASSERT_TRUE(soon([&] { return state().value("elapsed_ms", 0) > 1000; })) << state().dump();
    json now = state();
    EXPECT_EQ(now["state"], "running");
    EXPECT_EQ(now["steps"], 2);
    EXPECT_EQ(now["statement"], "strobe 10 5:00 S");
    EXPECT_FLOAT_EQ(now["frequency"].get<float>(), 10);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    r = post("/api/stop", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["state"], "stopped");
    // The count is taken after Stop has been answered. A player still alive would run five cycles
    // of the 10 Hz strobe in the half second that follows and so add to the log.
    const std::size_t writes = data_writes().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(data_writes().size(), writes); // the player is gone
}

// Stop ends the player with SIGTERM, on which it leaves the port dark.
TEST_F(studio_process, StopLeavesThePortDark) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    httplib::Result r = post("/api/stop", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["state"], "stopped");
    // The log is read straight after the answer, with no waiting, so Stop may answer only once the
    // player has put the port dark.
    const std::vector<unsigned> writes = data_writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), 0u) << "the port's last write after Stop is not dark";
}

TEST_F(studio_process, ListenRendersAStretchThroughTheSimulator) {
    httplib::Result r = post("/api/listen?from_ms=1000&length_ms=2000", GOOD);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "audio/wav");
    const std::string& wav = r->body;
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    const std::size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    // Two seconds of 48 kHz 16-bit stereo, and not silence: the sound is on.
    EXPECT_EQ(wav.size() - (data + 8), 2u * 48000 * 4);
    EXPECT_NE(wav.find_first_not_of('\0', data + 8), std::string::npos);
    EXPECT_EQ(post("/api/listen", "strobe 10 1 Q\n")->status, 400);
}

// Listen renders only the stretch: its samples are those of the whole
// session's sound rendered by the simulator, from the same point.
TEST_F(studio_process, ListenIsTheStretchOfTheWholeSound) {
    // Seven seconds with a change of step at 3 s. The stretch from 2.5 s to 5.5 s lies across that
    // change, so it tests both the start in the middle of a step and the passage into the next.
    const std::string session = "sound binaural\ncarrier 250\nstrobe 7 3 S\nstrobe 12 4 A\n";
    httplib::Result r = post("/api/listen?from_ms=2500&length_ms=3000", session);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    test_files::write_file(scratch.path() / "whole.session", session);
    const runner::result whole = runner::run(
        {.argv = {BIN + "/pulsarion-sim", "--sound-file", (scratch.path() / "whole.wav").string(),
                  "player", "--session", (scratch.path() / "whole.session").string(), "--countdown",
                  "0", "--sound", "binaural"}});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto samples = [](const std::string& wav) {
        const std::size_t data = wav.find("data");
        std::vector<std::int16_t> out((wav.size() - data - 8) / 2);
        // The bytes are copied rather than read through a cast pointer, since the string holds
        // them with no alignment for 16-bit values. Left and right samples alternate in the
        // result.
        std::memcpy(out.data(), wav.data() + data + 8, out.size() * 2);
        return out;
    };
    const std::vector<std::int16_t> stretch = samples(r->body);
    const std::vector<std::int16_t> all =
        samples(test_files::read_file(scratch.path() / "whole.wav"));
    ASSERT_EQ(stretch.size(), 3u * 48000 * 2);
    // One millisecond is 48 frames of two samples, so the stretch ends at sample 5500 * 48 * 2 =
    // 528000 of the whole sound. The comparison below reads up to there and needs that many.
    ASSERT_GE(all.size(), (2500u + 3000u) * 48 * 2);
    int worst = 0;
    int loudest = 0;
    for (std::size_t i = 0; i < stretch.size(); ++i) {
        // The offset 2500 * 48 * 2 = 240000 is even, so left is compared with left and right with
        // right. The subtraction is done in int, where the difference of two 16-bit samples cannot
        // overflow.
        worst = std::max(worst, std::abs(stretch[i] - all[2500 * 48 * 2 + i]));
        loudest = std::max(loudest, std::abs(int{stretch[i]}));
    }
    // Two silent sounds would agree perfectly, so the stretch must also be loud enough for the
    // comparison to mean something.
    EXPECT_GT(loudest, 5000);
    // The carrier's phase, passed over rather than rendered, may be off by
    // a few thousandths of a cycle: under 1 % of full scale.
    EXPECT_LE(worst, 300) << "the stretch differs from the whole sound's";
}

// The language the page's editor knows is the reader's statement table.
TEST_F(studio_process, TheLanguageIsTheReadersStatements) {
    httplib::Result r = get("/api/language");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const json language = json::parse(r->body);
    std::vector<std::string> words;
    for (const json& s : language["statements"]) {
        words.push_back(s["word"]);
        EXPECT_FALSE(s["help"].get<std::string>().empty()) << s["word"];
        EXPECT_TRUE(s["form"].get<std::string>().starts_with(s["word"].get<std::string>()));
        if (s["word"] == "timing") {
            EXPECT_EQ(s["choices"], json::array({"exact", "classic"}));
        }
    }
    // Both the words and their order are fixed here, so a statement added to the reader has to be
    // added to this list as well.
    EXPECT_EQ(words, (std::vector<std::string>{"title", "esc", "strobe", "slip", "ramp", "rest",
                                               "timing", "duty", "brightness", "pwm", "wave",
                                               "phase", "sound", "carrier", "volume", "noise"}));
    EXPECT_EQ(language["styles"], json::array({"alternating", "simultaneous", "A", "S"}));
    // The system's editor is served from this machine, when it is installed.
    if (fs::exists("/usr/share/javascript/codemirror/lib/codemirror.js")) {
        for (const char* path : {"/codemirror/codemirror.js", "/codemirror/codemirror.css",
                                 "/codemirror/show-hint.js", "/codemirror/show-hint.css"}) {
            httplib::Result f = get(path);
            ASSERT_TRUE(f) << path;
            EXPECT_EQ(f->status, 200) << path;
            // The size rules out an empty or stub answer sent with status 200. On a machine
            // without the package this whole block is passed over and nothing is tested.
            EXPECT_GT(f->body.size(), 300u) << path;
        }
    }
}

// The library's sessions are listed with what each is for, open read-only,
// and check clean.
TEST_F(studio_process, TheLibraryOpensReadOnlyAndChecksClean) {
    const json sessions = json::parse(get("/api/sessions")->body);
    ASSERT_GE(sessions["library"].size(), 5u) << sessions.dump();
    for (const json& entry : sessions["library"]) {
        const std::string name = entry["name"];
        EXPECT_GT(entry["about"].get<std::string>().size(), 20u) << name;
        httplib::Result r = get("/api/session?name=" + name + "&from=library");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << name;
        const json file = json::parse(r->body);
        EXPECT_TRUE(file["read_only"]);
        const json checked = json::parse(post("/api/check", file["text"])->body);
        EXPECT_TRUE(checked["errors"].empty()) << name << ": " << checked["errors"].dump();
    }
    // A name that breaks the rules gives 400 before anything is looked up, while a good name that
    // is simply not there gives 404.
    EXPECT_EQ(get("/api/session?name=../x.session&from=library")->status, 400);
    EXPECT_EQ(get("/api/session?name=none.session&from=library")->status, 404);
}

// Rehearse: the real player on no device, in real time: its progress moves
// and the port is never touched.
TEST_F(studio_process, ARehearsalRunsOnNoDevice) {
    httplib::Result r = post("/api/run?rehearse=yes", GOOD);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(soon([&] { return state().value("elapsed_ms", 0) > 1500; })) << state().dump();
    const json now = state();
    EXPECT_EQ(now["state"], "running");
    EXPECT_TRUE(now["rehearsal"]);
    EXPECT_EQ(now["step"], 1);
    // The studio is found by its sessions directory, which is this test's alone, and the player is
    // then looked for among that studio's children. A player of another test cannot be taken for
    // it.
    const pid_t studio_pid = process_with({BIN + "/pulsarion-studio", dir.string()});
    ASSERT_NE(studio_pid, 0);
    EXPECT_NE(process_with({"--device", "sim"}, studio_pid), 0);
    post("/api/stop", "");
    EXPECT_EQ(state()["state"], "stopped");
    // An empty list of writes proves something only because the progress was seen to move first:
    // the player did run, and did so without the port.
    EXPECT_TRUE(data_writes().empty()) << test_files::read_file(log);
}

// Export: the whole sound as FLAC or WAV, rendered by the simulator with its
// progress followed, then fetched as a file libsndfile reads.
TEST_F(studio_process, TheWholeSoundExportsAsFlacOrWav) {
    const std::string session = "sound isochronic\nstrobe 10 20 S\nrest 2\nstrobe 6 10 A\n";
    EXPECT_EQ(post("/api/export?format=mp3", session)->status, 400);
    EXPECT_EQ(post("/api/export?format=flac", "strobe 10 1 Q\n")->status, 400);
    for (const char* format : {"flac", "wav"}) {
        SCOPED_TRACE(format);
        httplib::Result r = post(std::string("/api/export?format=") + format, session);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const json begun = json::parse(r->body);
        EXPECT_EQ(begun["state"], "rendering");
        const json checked = json::parse(post("/api/check", session)->body);
        // The length comes from the check of the same session, so the export is held to what the
        // player reckons and not to a number written here.
        const std::uint64_t real_ms = checked["chart"]["real_ms"];
        EXPECT_EQ(begun["real_ms"], real_ms);
        json seen;
        // seen is filled from inside the check and so still holds the answer that ended the wait;
        // the state, the id and the size below are all taken from that one answer.
        ASSERT_TRUE(soon([&] {
            seen = json::parse(get("/api/export")->body);
            return seen["state"] != "rendering";
        }));
        ASSERT_EQ(seen["state"], "done") << seen.dump();
        EXPECT_EQ(seen["rendered_ms"], real_ms);
        httplib::Result file = get("/api/export/file?id=" + seen["export_id"].dump());
        ASSERT_TRUE(file);
        ASSERT_EQ(file->status, 200);
        EXPECT_EQ(file->get_header_value("Content-Type"), std::string("audio/") + format);
        // The size the studio announced must be that of the body fetched, so a file cut short or
        // still growing would show.
        EXPECT_EQ(file->body.size(), seen["bytes"].get<std::size_t>());
        const fs::path path = scratch.path() / (std::string("export.") + format);
        test_files::write_file(path, file->body);
        SF_INFO info{};
        SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ((info.format & SF_FORMAT_TYPEMASK),
                  std::string(format) == "flac" ? SF_FORMAT_FLAC : SF_FORMAT_WAV);
        // The whole session, and the last fade-out.
        EXPECT_GE(info.frames, static_cast<sf_count_t>(real_ms * 48));
        // There are 48 frames to a millisecond, and the fade-out may add less than a second. Were
        // real_ms 32000, the count would have to be at least 1536000 and below 1584000.
        EXPECT_LT(info.frames, static_cast<sf_count_t>((real_ms + 1000) * 48));
        sf_close(sound);
        EXPECT_EQ(get("/api/export/file?id=999")->status, 404);
    }
}

// An export may be cancelled; one at a time.
TEST_F(studio_process, AnExportIsCancelledAndOneRendersAtATime) {
    const std::string hour = "sound binaural\nstrobe 10 1:00:00 S\n";
    ASSERT_EQ(post("/api/export?format=wav", hour)->status, 200);
    EXPECT_EQ(post("/api/export?format=flac", hour)->status, 409);
    // Some sound must have been rendered before the cancel, so that it meets a simulator at work
    // and not one about to start. An hour of sound is asked for so that the render is still going
    // on when the second export and the cancel arrive.
    ASSERT_TRUE(soon([&] { return json::parse(get("/api/export")->body)["rendered_ms"] > 0; }));
    const pid_t studio_pid = process_with({BIN + "/pulsarion-studio", dir.string()});
    ASSERT_NE(studio_pid, 0);
    EXPECT_NE(process_with({"--progress-fd"}, studio_pid), 0) << "no simulator renders";
    httplib::Result r = post("/api/export/cancel", "");
    ASSERT_TRUE(r);
    const json cancelled = json::parse(r->body);
    EXPECT_EQ(cancelled["state"], "cancelled");
    EXPECT_EQ(get("/api/export/file?id=" + cancelled["export_id"].dump())->status, 404);
    // No waiting here: when the cancel is answered the simulator must already be gone.
    EXPECT_EQ(process_with({"--progress-fd"}, studio_pid), 0) << "the simulator is left running";
}

TEST_F(studio_process, EndingTheStudioEndsItsRun) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    // Done by hand and not through end_studio, because the exit status is wanted: 0 means that the
    // studio caught the signal and ended in order.
    studio->send(SIGTERM);
    const runner::result ended = studio->finish();
    studio.reset();
    EXPECT_EQ(ended.status, 0) << "signal " << ended.signal;
    // The player is gone with it: the port is written no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The first half second lets the log settle; the count is then taken and must stay the same
    // for a full second, ten cycles of the strobe.
    const std::size_t writes = data_writes().size();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(data_writes().size(), writes);
}

TEST_F(studio_process, ARunNoPageFollowsStops) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    // Asking for the state over and over does not count as following the run, or this wait would
    // keep it alive. The session lasts six minutes and the wait about one, so it cannot have ended
    // by itself.
    EXPECT_TRUE(soon([&] { return state()["state"] == "stopped"; })) << state().dump();
}

// However the studio dies (here kill -KILL, which it cannot catch), its
// player goes dark and gives the port back: the studio alone holds the other
// end of the player's lifeline. The next studio removes the scratch
// directory the dead one left, and leaves a living one's alone.
TEST_F(studio_process, KilledTheStudioLeavesThePortDarkAndNoPlayer) {
    // An orphan goes to its nearest ancestor marked as a subreaper. Without the mark the player
    // would go to another process when its studio dies, and the waitpid below would fail for a
    // process that is not this one's child. The mark stays set for the rest of this test program.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // its orphans come to this test
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    const pid_t studio_pid = process_with({BIN + "/pulsarion-studio", dir.string()});
    ASSERT_NE(studio_pid, 0);
    const pid_t player = process_with({BIN + "/player", "--lifeline"}, studio_pid);
    ASSERT_NE(player, 0);
    const std::vector<std::string> argv = words_of(player);
    // The word after "--session" is the path of the copy the studio made for this run, and its
    // directory is the studio's scratch directory. It must be learned now, while the player's
    // arguments can still be read.
    const fs::path left_over =
        fs::path(*(std::find(argv.begin(), argv.end(), "--session") + 1)).parent_path();
    ASSERT_TRUE(fs::is_directory(left_over));

    timespec t{};
    // This is the clock that stamps the log, so the times can be subtracted from each other. It is
    // read just before the kill, so the printed delay includes the kill itself.
    clock_gettime(CLOCK_MONOTONIC, &t);
    const std::int64_t killed_ns = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    ASSERT_EQ(kill(studio_pid, SIGKILL), 0);
    studio->finish();
    studio.reset();
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 100 && reaped == 0; ++i) {
        // waitpid gives 0 while the player lives, so this waits up to about 10 s. An error gives
        // -1, which also ends the loop and then fails the comparison with the player's id.
        reaped = waitpid(player, &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(reaped, player) << "the player outlived its studio";
    // The player has to end by the signal SIGTERM and not with an exit status of its own. Its log
    // is read after it has been reaped, so no write can still be on its way.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const auto writes = stamped_writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().second, 0u) << "the port's last write is not dark";
    EXPECT_NE(test_files::read_file(log).find("release 0x0378"), std::string::npos);
    std::printf("the studio killed: the port dark %.2f ms later\n",
                static_cast<double>(writes.back().first - killed_ns) / 1e6);

    start(); // (another test's studio, starting meanwhile, may have removed it already)
    const pid_t living = process_with({BIN + "/pulsarion-studio", dir.string()});
    // Its own scratch directory: the one whose lock file it holds open (not
    // another test's, which may end meanwhile).
    fs::path living_scratch;
    const fs::path fds = fs::path("/proc") / std::to_string(living) / "fd";
    std::error_code unreadable;
    for (const fs::directory_entry& fd : fs::directory_iterator(fds, unreadable)) {
        std::error_code gone;
        // A descriptor may be closed between the listing and this read. The error code turns that
        // into an empty path, which does not match the prefix, where an exception would end the
        // test.
        const fs::path target = fs::read_symlink(fd.path(), gone);
        if (target.parent_path().filename().string().starts_with("pulsarion-studio.")) {
            living_scratch = target.parent_path();
        }
    }
    EXPECT_NE(living, 0);
    EXPECT_FALSE(fs::exists(left_over)) << "the dead studio's scratch directory is still there";
    ASSERT_FALSE(living_scratch.empty());
    test_files::scratch_directory other;
    // Started only so that it clears up leftovers as a new studio does, this time with a living
    // studio beside it. It has another sessions directory, so the two share no files there.
    runner::process second({.argv = {BIN + "/pulsarion-studio", "--no-browser", "--port", "0",
                                     "--dir", (other.path() / "s").string()},
                            .unset = {"DISPLAY=", "WAYLAND_DISPLAY="}});
    ASSERT_TRUE(second.wait_for("\n"));
    EXPECT_TRUE(fs::exists(living_scratch)) << "a living studio's scratch directory was removed";
    second.send(SIGTERM);
    second.finish();
}

// With a desktop, the studio opens the page through a private file that
// carries the key; the key is in no process's arguments or environment, not
// xdg-open's, not the player's.
TEST_F(studio_process, TheKeyIsInNoCommandLineOrEnvironment) {
    const fs::path bin = scratch.path() / "bin";
    const fs::path runtime = scratch.path() / "runtime";
    const fs::path opened = scratch.path() / "xdg-open.log";
    fs::create_directories(bin);
    fs::create_directories(runtime);
    // The XDG rules want a runtime directory that only its owner can enter.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // This xdg-open writes its arguments, one to a line, and then its whole environment. The first
    // line is therefore the page it was asked to open, and one search of the text covers both
    // places the key must not be.
    test_files::write_file(bin / "xdg-open", "#!/bin/sh\n"
                                             "{ printf '%s\\n' \"$@\"; env; } > \"$OPENED_LOG\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The empty list of arguments drops the default "--no-browser", so the page is opened. The
    // directory with the script stands first in PATH, ahead of any real xdg-open.
    start({}, {"DISPLAY=:77", "PATH=" + bin.string() + ":/usr/bin:/bin",
               "XDG_RUNTIME_DIR=" + runtime.string(), "OPENED_LOG=" + opened.string()});
    ASSERT_TRUE(
        soon([&] { return test_files::read_file(opened).find('\n') != std::string::npos; }));
    const std::string seen = test_files::read_file(opened);
    EXPECT_EQ(seen.find(token), std::string::npos) << seen;
    const std::string page = seen.substr(0, seen.find('\n'));
    // The page has to lie directly in the runtime directory. Its mode, checked next, gives reading
    // and writing to the owner and nothing to anyone else, since the file does hold the key.
    EXPECT_EQ(fs::path(page).parent_path(), runtime) << page;
    struct stat info {};
    ASSERT_EQ(stat(page.c_str(), &info), 0) << page;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = test_files::read_file(page);
    EXPECT_NE(text.find("http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:" +
                        std::to_string(port) + "/?token=" + token + "\""),
              std::string::npos)
        << text;

    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 2; }));
    int looked = 0;
    // Looks through every process listed, not just the studio's children, so a helper program that
    // was handed the key would be found as well.
    for (pid_t pid : all_pids()) {
        for (const char* what : {"cmdline", "environ"}) {
            for (const std::string& word : words_of(pid, what)) {
                EXPECT_EQ(word.find(token), std::string::npos) << "in /proc/" << pid << "/" << what;
            }
        }
        ++looked;
    }
    // Guards against an empty success: the player has to be running while the processes are looked
    // through, and more than two must have been seen.
    EXPECT_NE(process_with({BIN + "/player", "--lifeline"}), 0) << "no player to look at";
    EXPECT_GT(looked, 2);
    // The studio is ended here and not left to TearDown, because the file has to be gone by the
    // time the studio is.
    end_studio();
    EXPECT_FALSE(fs::exists(page)) << "the key's file outlived the studio";
}

// Fifty clients that send their heads a byte at a time, fourteen progress
// streams and hundreds of idle connections, during a run: Stop is answered
// all the same, and only the newest progress streams stay open.
TEST_F(studio_process, SlowAndIdleClientsDoNotHoldStopUp) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    std::vector<int> idle;
    for (int i = 0; i < 600; ++i) {
        idle.push_back(connect_to(port));
    }
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(connect_to(port));
        send_text(slow.back(), "GET /api/state HTTP/1.1\r\n");
    }
    std::atomic<bool> done{false};
    std::thread dripping([&] {
        // The text has no blank line at its end, so these heads never become complete. With a port
        // of five digits it is 34 characters, and at 300 ms for each they drip for about ten
        // seconds, well past the moment of the Stop.
        const std::string more = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: yes";
        for (std::size_t i = 0; i < more.size() && !done; ++i) {
            for (int fd : slow) {
                // The result is left unused: the studio may close such a connection at any time,
                // and the sending then just fails.
                send_text(fd, more.substr(i, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::atomic<int> streams_ended{0};
    std::vector<std::thread> streams;
    for (int i = 0; i < 14; ++i) {
        streams.emplace_back([&] {
            httplib::Client c = client();
            c.set_read_timeout(30, 0);
            // The receiver is asked only when data arrives, so setting done ends a stream at its
            // next event; a stream that falls silent ends by the 30 s timeout. The count below
            // goes up however the stream ended.
            c.Get("/api/progress", with_key(false),
                  [&](const char*, std::size_t) { return !done.load(); });
            ++streams_ended;
        });
    }
    // Gives the fourteen streams time to be open before the Stop is timed.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const steady::time_point asked = steady::now();
    httplib::Result r = post("/api/stop", "");
    const double stop_s = seconds_since(asked);
    ASSERT_TRUE(r) << "Stop was not answered";
    EXPECT_EQ(json::parse(r->body)["state"], "stopped");
    EXPECT_EQ(data_writes().back(), 0u);
    std::printf("Stop answered in %.1f ms beside 50 slow clients, 600 idle ones and 14 "
                "progress streams\n",
                stop_s * 1000);
    // The oldest streams were closed: only the newest few are open.
    EXPECT_TRUE(soon([&] { return streams_ended.load() >= 10; })) << streams_ended.load();
    // Ten closed out of fourteen leaves four open. The wait above proves at least ten, this line
    // at most ten.
    EXPECT_LE(streams_ended.load(), 10);
    // Requests without the key take no stream's place.
    for (int i = 0; i < 20; ++i) {
        httplib::Result refused = client().Get("/api/progress");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A second has passed since the twenty refused requests. Had they taken places, more of the
    // four open streams would have been closed by now.
    EXPECT_EQ(streams_ended.load(), 10);
    httplib::Result after = get("/api/state");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    // Both the dripping thread and the open streams watch this flag, so it has to be set before
    // the joins.
    done = true;
    dripping.join();
    for (std::thread& t : streams) {
        t.join();
    }
    for (int fd : idle) {
        close(fd);
    }
    for (int fd : slow) {
        close(fd);
    }
}

// A client whose head never ends is closed after a few seconds, without
// an answer; one whose head is larger than 16 KiB gets 431.
TEST_F(studio_process, AHeadMustComeWholeSoonAndSmall) {
    const int slow = connect_to(port);
    ASSERT_TRUE(send_text(slow, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    char byte = 0;
    const steady::time_point begun = steady::now();
    // recv gives 0 when the other side closes in order, so the test asks for a close without a
    // single byte of answer; a reset connection would give -1 and fail.
    EXPECT_EQ(recv(slow, &byte, 1, 0), 0) << "an unfinished head was answered";
    EXPECT_LT(seconds_since(begun), 60.0);
    close(slow);
    const int large = connect_to(port);
    ASSERT_TRUE(send_text(
        large, "GET /api/state HTTP/1.1\r\nX-Large: " + std::string(20 * 1024, 'x') + "\r\n\r\n"));
    char answer[64] = {};
    // MSG_WAITALL gathers up to 63 bytes or until the connection closes, so a status line that
    // arrives in pieces is still seen whole. The array's last byte stays 0 and ends the string.
    // "HTTP/1.1 431 " takes 13 bytes, hence more than 12.
    ASSERT_GT(recv(large, answer, sizeof answer - 1, MSG_WAITALL), 12);
    EXPECT_TRUE(std::string(answer).starts_with("HTTP/1.1 431 ")) << answer;
    close(large);
}

// Checks of a heavy session whose clients give up are cancelled, so that
// the studio answers at once again; and SIGTERM ends it promptly, the run
// stopped dark first.
TEST_F(studio_process, AbandonedWorkIsCancelledAndSigtermEndsTheStudioSoon) {
    // The text is small, 400 lines of 18 bytes or 7200 in all, so the body limit plays no part. It
    // describes 4000 minutes of slip, which is what makes its check long.
    std::string heavy;
    for (int i = 0; i < 400; ++i) {
        heavy += "slip 1 60 10:00 A\n";
    }
    std::vector<std::thread> givers_up;
    for (int i = 0; i < 14; ++i) {
        givers_up.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(0, 300'000); // gives up after 0.3 s
            c.Post("/api/check", with_key(), heavy, "text/plain");
        });
    }
    for (std::thread& t : givers_up) {
        t.join();
    }
    const steady::time_point asked = steady::now();
    // This request uses the ordinary long timeout, so the test fails only if no answer comes at
    // all; how quick it was is printed, not tested.
    httplib::Result r = get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::printf("after 14 abandoned heavy checks the state answered in %.0f ms\n",
                seconds_since(asked) * 1000);
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    for (int i = 0; i < 8; ++i) {
        // The first eight threads are used again. This is allowed because all were joined above;
        // assigning to a thread not yet joined would end the program.
        givers_up[static_cast<std::size_t>(i)] = std::thread([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30, 0);
            c.Post("/api/check", with_key(), heavy, "text/plain");
        });
    }
    // Lets the eight checks reach the studio, so that the signal finds them at work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const steady::time_point signalled = steady::now();
    studio->send(SIGTERM);
    const runner::result ended = studio->finish();
    const double end_s = seconds_since(signalled);
    studio.reset();
    EXPECT_EQ(ended.status, 0) << "signal " << ended.signal;
    EXPECT_EQ(data_writes().back(), 0u);
    std::printf("SIGTERM during a run and 8 heavy checks: the studio ended in %.0f ms\n",
                end_s * 1000);
    for (int i = 0; i < 8; ++i) {
        givers_up[static_cast<std::size_t>(i)].join();
    }
}

// A body over 1 MiB is refused with 413 however it is sent, and the
// connection is not left to the rest of it; 1 MiB itself is taken.
TEST_F(studio_process, BodiesOverAMebibyteGet413HoweverTheyAreSent) {
    // One body of 2097152 bytes and one of 1048575. Lines that begin with '#' are acceptable
    // session text, so the smaller body can pass the check with 200 once it is let in.
    const std::string over((2 << 20), '#');
    const std::string just((1 << 20) - 1, '#');
    struct body_case {
        const char* name;
        // A reference, so the two large texts are not copied for each case; both are declared
        // before the table and outlive it.
        const std::string& body;
        bool chunked;
        std::size_t chunk;
        int status;
    };
    // clang-format off
    const body_case cases[] = {
        // name                       body   chunked  chunk      status
        {"2 MiB with a length",       over,  false,   0,         413},
        {"2 MiB chunked",             over,  true,    64 << 10,  413},
        {"2 MiB in small chunks",     over,  true,    1000,      413},
        {"1 MiB less a byte chunked", just,  true,    64 << 10,  200},
    };
    // clang-format on
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Client chunks = client();
        // A plain post announces its length, so the studio can refuse it by the header. The
        // content provider is given no length and sends in chunks, so there the studio has to
        // count as the body comes in.
        httplib::Result r = !c.chunked ? post("/api/check", c.body)
                                       : chunks.Post(
                                             "/api/check", with_key(),
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 // The provider is called until it says it is done.
                                                 // The smaller body goes out in 16 pieces of up to
                                                 // 65536 bytes, the last one byte shorter.
                                                 if (offset >= c.body.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::size_t n =
                                                     std::min(c.chunk, c.body.size() - offset);
                                                 return sink.write(c.body.data() + offset, n);
                                             },
                                             "text/plain");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status);
    }
}

// Two runs asked at once, of different sessions: the one that runs is the
// session its own request sent. Two Listens at once each get their own sound.
TEST_F(studio_process, ConcurrentRunsAndListensEachHaveTheirOwnSession) {
    const std::string sessions[2] = {"title one\nstrobe 7 5:00 S\n",
                                     "title two\nstrobe 13 5:00 A\n"};
    const char* statements[2] = {"strobe 7 5:00 S", "strobe 13 5:00 A"};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        int status[2] = {0, 0};
        std::thread both[2];
        for (int i = 0; i < 2; ++i) {
            // i is captured by copy because the loop changes it while the thread runs. Each thread
            // writes its own element of status, and they are read after both joins, so no lock is
            // needed.
            both[i] = std::thread([&, i] {
                httplib::Result r = post("/api/run", sessions[i]);
                status[i] = r ? r->status : -1;
            });
        }
        both[0].join();
        both[1].join();
        // Which of the two wins is left to chance, so only the pair is fixed: one 200 and one 409.
        // A request without an answer counts as -1 and fails the first line.
        ASSERT_EQ(std::min(status[0], status[1]), 200);
        ASSERT_EQ(std::max(status[0], status[1]), 409);
        const int ran = status[0] == 200 ? 0 : 1;
        // The run may have been accepted before the player has told its first statement, so the
        // state is polled until it has one.
        ASSERT_TRUE(soon([&] { return state().contains("statement"); })) << state().dump();
        EXPECT_EQ(state()["statement"], statements[ran]);
        // The run must be over before the next round, or both new requests would get 409. Five
        // rounds give the two requests a chance to arrive in different orders.
        ASSERT_TRUE(post("/api/stop", ""));
    }
    const std::string tones[2] = {"strobe 4 3 S\n", "strobe 12 3 S\n"};
    std::string alone[2];
    for (int i = 0; i < 2; ++i) {
        httplib::Result r = post("/api/listen?length_ms=2000", tones[i]);
        ASSERT_TRUE(r);
        alone[i] = r->body;
    }
    // If the two sounds were equal, a mix-up between them could not be seen below. The later
    // comparison is byte for byte, so it also relies on a Listen giving the same bytes each time.
    ASSERT_NE(alone[0], alone[1]);
    std::string together[2];
    std::thread both[2];
    for (int i = 0; i < 2; ++i) {
        both[i] = std::thread([&, i] {
            httplib::Result r = post("/api/listen?length_ms=2000", tones[i]);
            together[i] = r ? r->body : "";
        });
    }
    both[0].join();
    both[1].join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

// A session file larger than the player reads is refused unread.
TEST_F(studio_process, ASessionFileOverSixteenMebibytesIsRefused) {
    { std::ofstream huge(dir / "huge.session"); }
    // The file is made empty first and then stretched to 209715200 bytes without anything being
    // written to it, which keeps the test quick.
    fs::resize_file(dir / "huge.session", 200u << 20);
    test_files::write_file(dir / "fine.session", "strobe 10 1 S\n");
    httplib::Result r = get("/api/session?name=huge.session");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(json::parse(r->body)["error"], "huge.session: larger than 16 MiB");
    r = get("/api/session?name=fine.session");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["text"], "strobe 10 1 S\n");
}

// A run whose device cannot be had ends at once and says so, with the
// device's own note; the notes come with the state. A device that is no
// device is refused when the studio starts.
TEST_F(studio_process, ARunWhoseDeviceFailsSaysSo) {
    struct device_case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* note;
    };
    // clang-format off
    const device_case cases[] = {
        // name              args                                 env                         the note begins
        {"no port",          {"--no-browser"},                    {"FAKE_IEEE1284_PORTS="},   "pulsarion: no parallel port found"},
        {"no GPIO chip",     {"--no-browser", "--device", "gpio:nochip:17,27"}, {},           "pulsarion: no GPIO chip nochip here"},
    };
    // clang-format on
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.args, c.env);
        // The run is accepted with 200 even though the device cannot be had: that comes to light
        // in the player, and so it is looked for in the state afterwards.
        ASSERT_EQ(post("/api/run", GOOD)->status, 200);
        ASSERT_TRUE(soon([&] {
            const std::string now = state().value("state", "");
            return now != "running" && now != "idle";
        }));
        const json now = state();
        EXPECT_EQ(now["state"], "device-failed") << now.dump();
        EXPECT_TRUE(now.value("problem", "").starts_with(c.note)) << now.dump();
        ASSERT_FALSE(now["notes"].empty());
        EXPECT_TRUE(now["notes"][0].get<std::string>().starts_with(c.note)) << now.dump();
    }
    end_studio();
    // A studio that took this device would go on serving, so it has to end by itself. The empty
    // output shows that it gave no address before it refused.
    const runner::result bad = runner::run({.argv = {BIN + "/pulsarion-studio", "--no-browser",
                                                     "--dir", dir.string(), "--device", "serial:1"},
                                            .unset = {"PULSARION_"}});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--device"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
}

// An .sbg file the importer cannot use: the answer says it gave no session,
// with the importer's report.
TEST_F(studio_process, AnSbgFileThatGivesNoSessionComesWithItsReport) {
    test_files::write_file(dir / "broken.sbg", "this is no schedule\n");
    httplib::Result r = get("/api/session?name=broken.sbg&from=import");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    const json answer = json::parse(r->body);
    // The answer carries two things: a fixed sentence naming the file, compared exactly, and the
    // importer's own words, which only have to be there.
    EXPECT_EQ(answer["error"], "broken.sbg: no usable schedule");
    EXPECT_FALSE(answer["report"].get<std::string>().empty()) << r->body;
}

// Save As does not replace another file unless asked to; a file is renamed,
// not over another unless asked to.
TEST_F(studio_process, SaveAsAndRenameAskBeforeReplacing) {
    ASSERT_EQ(post("/api/save?name=a.session", "strobe 10 1 S\n")->status, 200);
    // Here "new=yes" meets a free name and the save goes through. The frequencies 10, 11 and 12
    // mark whose text a file holds in the steps that follow.
    ASSERT_EQ(post("/api/save?name=b.session&new=yes", "strobe 11 1 S\n")->status, 200);
    httplib::Result r = post("/api/save?name=a.session&new=yes", "strobe 12 1 S\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(json::parse(r->body)["exists"], "a.session");
    EXPECT_EQ(test_files::read_file(dir / "a.session"), "strobe 10 1 S\n");
    EXPECT_EQ(post("/api/save?name=a.session&new=yes&replace=yes", "strobe 12 1 S\n")->status, 200);
    EXPECT_EQ(test_files::read_file(dir / "a.session"), "strobe 12 1 S\n");

    // At this point a.session holds 12 and b.session 11. The first rename is refused, the second
    // moves 12 to c.session, and the third puts it over b.session, whose 11 is then gone.
    EXPECT_EQ(post("/api/rename?name=a.session&to=b.session", "")->status, 409);
    EXPECT_EQ(post("/api/rename?name=a.session&to=c.session", "")->status, 200);
    EXPECT_FALSE(fs::exists(dir / "a.session"));
    EXPECT_EQ(test_files::read_file(dir / "c.session"), "strobe 12 1 S\n");
    EXPECT_EQ(post("/api/rename?name=c.session&to=b.session&replace=yes", "")->status, 200);
    EXPECT_EQ(test_files::read_file(dir / "b.session"), "strobe 12 1 S\n");
    EXPECT_EQ(post("/api/rename?name=x.session&to=y.session", "")->status, 404);
    EXPECT_EQ(post("/api/rename?name=b.session&to=..%2Fy.session", "")->status, 400);
    // With the key, an unknown path is told as 404; without it the same kind of path gives 403.
    EXPECT_EQ(post("/api/nothing", "")->status, 404);
}

// While a run goes on, the check of the session that runs is kept for the
// page's chart, whatever the editor holds meanwhile.
TEST_F(studio_process, TheRunningSessionsCheckIsKept) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    httplib::Result r = get("/api/running");
    ASSERT_TRUE(r);
    const json running = json::parse(r->body);
    // The equal run_id ties the stored check to the run that is going on. The answer is then
    // compared whole with a fresh check of the same text, so a part left out would show.
    EXPECT_EQ(running["run_id"], state()["run_id"]);
    EXPECT_EQ(running["answer"], json::parse(post("/api/check", GOOD)->body));
    post("/api/stop", "");
}

} // namespace
