// pulsarion-studio's API, through cpp-httplib's client: the key, the Host and
// Origin rules, the body limit, names in the sessions directory, the check and
// chart, and a run of the real player on the stand-in parallel port.
#include "program_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string BIN = PULSARION_BIN_DIR;

// A studio of its own for each test, on a free port, with the stand-in port.
struct studio_process : ::testing::Test {
    test_files::scratch_directory scratch;
    std::unique_ptr<runner::process> studio;
    int port = 0;
    std::string token;
    fs::path log;

    void SetUp() override {
        if (std::string(FAKE_IEEE1284).find(' ') != std::string::npos) {
            GTEST_SKIP() << "the stand-in port's path has a blank, and the loader splits "
                            "LD_PRELOAD at blanks: the studio's player could not load it";
        }
        log = scratch.path() / "port.log";
        studio = std::make_unique<runner::process>(runner::command{
            .argv = {BIN + "/pulsarion-studio", "--no-browser", "--port", "0", "--dir",
                     (scratch.path() / "sessions").string()},
            .env = {std::string("LD_PRELOAD=") + FAKE_IEEE1284, "FAKE_IEEE1284_PORTS=0x378",
                    "FAKE_IEEE1284_LOG=" + log.string(), "HOME=" + scratch.path().string()},
            .unset = {"FAKE_", "LD_PRELOAD=", "PULSARION_"}});
        ASSERT_TRUE(studio->wait_for("\n"));
        const std::string& out = studio->output();
        const std::string first = out.substr(0, out.find('\n'));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            first, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32}))")))
            << first;
        port = std::stoi(m[1]);
        token = m[2];
    }
    void TearDown() override {
        if (studio) {
            studio->send(SIGTERM);
            studio->finish();
        }
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    httplib::Headers with_key(bool as_page = true) const {
        httplib::Headers h{{"Cookie", "pulsarion-studio=" + token}};
        if (as_page) {
            h.emplace("Origin", origin());
        }
        return h;
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         httplib::Headers h = {}) const {
        if (h.empty()) {
            h = with_key();
        }
        return client().Post(path.c_str(), h, body, "text/plain");
    }
    json state() const {
        httplib::Result r = client().Get("/api/state", with_key(false));
        return r ? json::parse(r->body) : json();
    }
    std::vector<unsigned> data_writes() const {
        std::vector<unsigned> out;
        for (const std::string& line : runner::lines_of(test_files::read_file(log))) {
            unsigned value = 0;
            if (std::sscanf(line.c_str(), "data 0x0378 0x%x", &value) == 1) {
                out.push_back(value);
            }
        }
        return out;
    }
    template <class Check> bool soon(Check check) const {
        for (int i = 0; i < 600; ++i) {
            if (check()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

constexpr const char* GOOD = "title API\nstrobe 10 5:00 S\nslip 10 11 1:00 A\n";

TEST_F(studio_process, WithoutTheKeyEveryPathIs403AndNothingElse) {
    for (const char* path : {"/", "/studio.js", "/api/sessions", "/api/state", "/api/progress",
                             "/nothing", "/?token=0123456789abcdef0123456789abcdef"}) {
        httplib::Result r = client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
        EXPECT_EQ(r->body, "") << path;
    }
    httplib::Result r = client().Post("/api/check", {{"Origin", origin()}}, GOOD, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The key in the query opens the page and sets the cookie.
    r = client().Get(("/?token=" + token).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("id=\"editor\""), std::string::npos);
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
        httplib::Headers h = with_key(false);
        h.emplace("Host", host);
        httplib::Result r = client().Get("/api/sessions", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << host;
    }
    for (const std::string o : {"", "http://evil.example", "http://127.0.0.1:1", "null"}) {
        httplib::Headers h{{"Cookie", "pulsarion-studio=" + token}};
        if (!o.empty()) {
            h.emplace("Origin", o);
        }
        httplib::Result r = post("/api/save?name=x.session", "strobe 10 1 S\n", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << o;
    }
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
    runner::result check = runner::run({.argv = {BIN + "/player", "--check", delta.string()}});
    EXPECT_EQ(answer["report"], check.out);
    r = post("/api/chart", test_files::read_file(delta));
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body), answer["chart"]);
    EXPECT_EQ(post("/api/chart", "strobe\n")->status, 400);
}

TEST_F(studio_process, SavesOnlyPlainNamesWholeAndWithinTheLimit) {
    for (const char* name : {"../x.session", "..%2Fx.session", "a%2Fb.session", ".x.session",
                             "x.txt", "%2Ftmp%2Fx.session"}) {
        httplib::Result r = post(std::string("/api/save?name=") + name, "strobe 10 1 S\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << name;
    }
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
        c.Get("/api/progress", with_key(false), [&](const char* data, std::size_t n) {
            seen.append(data, n);
            return seen.find("\"step\":1") == std::string::npos;
        });
    });
    follower.join();
    EXPECT_NE(seen.find("data: {"), std::string::npos);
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

TEST_F(studio_process, EndingTheStudioEndsItsRun) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    ASSERT_TRUE(soon([&] { return data_writes().size() > 10; }));
    studio->send(SIGTERM);
    const runner::result ended = studio->finish();
    studio.reset();
    EXPECT_EQ(ended.status, 0) << "signal " << ended.signal;
    // The player is gone with it: the port is written no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t writes = data_writes().size();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(data_writes().size(), writes);
}

TEST_F(studio_process, ARunNoPageFollowsStops) {
    ASSERT_EQ(post("/api/run", GOOD)->status, 200);
    EXPECT_TRUE(soon([&] { return state()["state"] == "stopped"; })) << state().dump();
}

} // namespace
