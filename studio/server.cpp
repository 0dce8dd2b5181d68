#include "server.h"

#include "runs.h"
#include "sbg.h"
#include "studio.h"
#include "text.h"
#include "text_file.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace studio {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t BODY_LIMIT = 1 << 20;
constexpr int PORTS_TRIED = 100; // from the default on, when no port is given
constexpr const char* COOKIE = "pulsarion-studio";
constexpr std::uint64_t LISTEN_MS = 120'000;

// The page's own files, each with its type.
struct page_file {
    const char* path;
    const char* file;
    const char* type;
};

// clang-format off
constexpr page_file PAGE[] = {
    // path           file           type
    {"/",             "index.html",  "text/html; charset=utf-8"},
    {"/studio.js",    "studio.js",   "text/javascript; charset=utf-8"},
    {"/studio.css",   "studio.css",  "text/css; charset=utf-8"},
};
// clang-format on

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares without telling, by its time, how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        end = end == std::string::npos ? header.size() : end;
        std::string_view pair(header.data() + at, end - at);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

bool state_changing(const httplib::Request& req) {
    return req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
}

struct studio_server {
    setup options;
    places where;
    std::string token;
    int port = 0;
    httplib::Server http;

    std::vector<std::string> own_hosts() const {
        const std::string p = std::to_string(port);
        return {"127.0.0.1:" + p, "localhost:" + p};
    }

    // The key, the Host (against DNS rebinding) and, for a change, the Origin.
    bool allowed(const httplib::Request& req, httplib::Response& res) const {
        const std::vector<std::string> hosts = own_hosts();
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            return false;
        }
        if (state_changing(req)) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + hosts[0] && origin != "http://" + hosts[1]) {
                return false;
            }
        }
        if (req.has_param("token") && same_secret(req.get_param_value("token"), token)) {
            res.set_header("Set-Cookie", std::string(COOKIE) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            return true;
        }
        return same_secret(cookie_value(req, COOKIE), token);
    }

    // A session's text in a file of the studio's own, for the programs it runs.
    std::string scratch_session(const std::string& text, const char* what) const {
        const std::string path = where.scratch + "/" + what + ".session";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    void routes();
    bool listen_somewhere();
};

void answer_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    answer_json(res, {{"error", why}}, status);
}

std::vector<std::string> files_in(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, error)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file(error) && !bad_session_name(name, suffix)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t number_param(const httplib::Request& req, const char* name, std::uint64_t fallback) {
    if (!req.has_param(name)) {
        return fallback;
    }
    const std::optional<std::uint64_t> n = bounded_whole(req.get_param_value(name), 86'400'000);
    return n.value_or(fallback);
}

void studio_server::routes() {
    for (const page_file& f : PAGE) {
        http.Get(f.path, [this, f](const httplib::Request&, httplib::Response& res) {
            const std::string body = read_all(fs::path(where.page) / f.file);
            if (body.empty()) {
                res.status = 500;
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; media-src 'self' blob:; img-src 'self' data:");
            res.set_content(body, f.type);
        });
    }
    http.Get("/api/sessions", [this](const httplib::Request&, httplib::Response& res) {
        answer_json(res, {{"dir", options.dir},
                          {"files", files_in(".", ".session")},
                          {"built_in", files_in(where.built_in, ".session")},
                          {"imported", files_in(".", ".sbg")}});
    });
    http.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        const bool built_in = req.get_param_value("from") == "built-in";
        if (req.get_param_value("from") == "import") {
            // A .sbg file of the directory, as the session it imports to:
            // read-only, to be copied to a .session of its own.
            if (const std::optional<std::string> bad = bad_session_name(name, ".sbg")) {
                return refuse(res, 400, *bad);
            }
            sbg::imported_file imported;
            std::string problem;
            if (!sbg::import_sbg_file(name.c_str(), imported, problem)) {
                return refuse(res, 400, name + ": " + problem + "\n" + imported.report);
            }
            return answer_json(res, {{"name", name},
                                     {"read_only", true},
                                     {"imported", true},
                                     {"report", imported.report},
                                     {"text", imported.session}});
        }
        if (const std::optional<std::string> bad = bad_session_name(name)) {
            return refuse(res, 400, *bad);
        }
        const fs::path path = built_in ? fs::path(where.built_in) / name : fs::path(name);
        std::error_code error;
        if (!fs::is_regular_file(path, error)) {
            return refuse(res, 404, "no session " + name);
        }
        answer_json(res, {{"name", name}, {"read_only", built_in}, {"text", read_all(path)}});
    });
    http.Post("/api/check", [](const httplib::Request& req, httplib::Response& res) {
        answer_json(res, check_answer(req.body));
    });
    http.Post("/api/chart", [](const httplib::Request& req, httplib::Response& res) {
        const json chart = chart_data(req.body);
        if (chart.is_null()) {
            return refuse(res, 400, "the session has errors: check it");
        }
        answer_json(res, chart);
    });
    http.Post("/api/save", [](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        if (const std::optional<std::string> bad = bad_session_name(name)) {
            return refuse(res, 400, *bad);
        }
        std::string why;
        if (!replace_text_file(name.c_str(), req.body, why)) {
            return refuse(res, 500, "cannot save " + name + ": " + why);
        }
        answer_json(res, {{"saved", name}});
    });
    http.Post("/api/listen", [this](const httplib::Request& req, httplib::Response& res) {
        const json answer = check_answer(req.body);
        if (!answer["errors"].empty()) {
            return refuse(res, 400, "the session has errors: check it");
        }
        const std::uint64_t from = number_param(req, "from_ms", 0);
        const std::uint64_t length = std::min(number_param(req, "length_ms", LISTEN_MS), LISTEN_MS);
        std::string problem;
        const std::string sound =
            render_sound(where, scratch_session(req.body, "listen"), from + length,
                         answer["chart"]["steps"].size(), problem);
        if (sound.empty()) {
            return refuse(res, 500, problem);
        }
        res.set_content(wav_stretch(sound, from, length), "audio/wav");
    });
    http.Post("/api/run", [this](const httplib::Request& req, httplib::Response& res) {
        const json answer = check_answer(req.body);
        if (!answer["errors"].empty()) {
            return refuse(res, 400, "the session has errors: check it");
        }
        if (const std::optional<std::string> problem =
                start_run(where, scratch_session(req.body, "run"), options.device)) {
            return refuse(res, 409, *problem);
        }
        answer_json(res, run_snapshot());
    });
    http.Post("/api/stop", [](const httplib::Request&, httplib::Response& res) {
        stop_run();
        answer_json(res, run_snapshot());
    });
    http.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, run_snapshot());
    });
    // The run's progress as Server-Sent Events: a snapshot at each change and
    // every half second. While it is open, the page follows the run.
    http.Get("/api/progress", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [seen = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                page_follows();
                const std::string event = "data: " + run_snapshot().dump() + "\n\n";
                if (!sink.write(event.data(), event.size())) {
                    return false;
                }
                seen = wait_for_change(seen, std::chrono::milliseconds(500));
                return sink.is_writable();
            });
    });
}

bool studio_server::listen_somewhere() {
    const int tries = options.port_given ? 1 : PORTS_TRIED;
    for (int i = 0; i < tries; ++i) {
        const int p = options.port + i;
        if (p > 65535) {
            break;
        }
        if (p == 0) {
            port = http.bind_to_any_port("127.0.0.1");
            return port > 0;
        }
        if (http.bind_to_port("127.0.0.1", p)) {
            port = p;
            return true;
        }
    }
    return false;
}

} // namespace

int serve(const setup& s) {
    studio_server server;
    server.options = s;
    std::error_code error;
    fs::create_directories(s.dir, error);
    if (chdir(s.dir.c_str()) != 0) {
        write_error("pulsarion-studio: cannot use the sessions' directory " + s.dir + ": " +
                    std::strerror(errno) + "\n");
        return 1;
    }
    server.where = find_places();
    if (server.where.scratch.empty()) {
        write_error("pulsarion-studio: cannot make a directory of its own for the runs\n");
        return 1;
    }
    stop_on_signals([&server] { server.http.stop(); });
    server.token = random_token();
    server.http.set_payload_max_length(BODY_LIMIT);
    server.http.set_pre_routing_handler(
        [&server](const httplib::Request& req, httplib::Response& res) {
            if (server.allowed(req, res)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
    server.routes();
    if (!server.listen_somewhere()) {
        write_error("pulsarion-studio: no free port to serve on at 127.0.0.1" +
                    (s.port_given ? " (port " + std::to_string(s.port) + ")" : std::string()) +
                    "\n");
        return 1;
    }
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port) + "/?token=" + server.token;
    write_all(STDOUT_FILENO, url + "\n");
    if (s.browser) {
        open_in_browser(url);
    }
    std::thread watcher(watch_runs);
    const bool served = server.http.listen_after_bind();
    end_runs();
    watcher.join();
    std::filesystem::remove_all(server.where.scratch, error);
    return served ? 0 : 1;
}

} // namespace studio
