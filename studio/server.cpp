/*
 * Serves the studio's page and a JSON API on the local machine, and ties the player's runs to the
 * life of that server. serve() moves into the sessions' directory, finds its places, draws the
 * key, registers the routes, binds a port and then blocks until the server is stopped. A request
 * passes before_routing and studio_server::allowed before its handler; a handler that plays, runs
 * or exports a session first puts the text through good_session. Plain session names are relative
 * to the working directory, so the chdir must come before any request. At the end the run is
 * stopped before the scratch directory goes.
 */
#include "server.h"

#include "device.h"
#include "front.h"
#include "runs.h"
#include "sbg.h"
#include "session_file.h"
#include "studio.h"
#include "text.h"
#include "text_file.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio {

namespace {

namespace fs = std::filesystem;

// With options.port at 9000, the ports 9000 to 9099 are tried in turn.
constexpr int PORTS_TRIED = 100; // from the default on, when no port is given
// The name under which allowed() hands the key to the browser and looks for it again on later
// requests.
constexpr const char* COOKIE = "pulsarion-studio";
// Two minutes: both the length taken when length_ms is absent and the most that it can ask for.
constexpr std::uint64_t LISTEN_MS = 120'000;

// The page's own files, each with its type.
struct page_file {
    // In PAGE and EDITOR the URL's path; in SOUND_FORMATS the word that format= is compared with.
    const char* path;
    // Relative to where.page or where.editor; empty in SOUND_FORMATS, whose files export_file
    // names.
    const char* file;
    // Sent as the Content-Type of the answer.
    const char* type;
};

// clang-format off
constexpr page_file PAGE[] = {
    // path           file           type
    {"/",             "index.html",  "text/html; charset=utf-8"},
    {"/studio.js",    "studio.js",   "text/javascript; charset=utf-8"},
    {"/api.js",       "api.js",      "text/javascript; charset=utf-8"},
    {"/chart.js",     "chart.js",    "text/javascript; charset=utf-8"},
    {"/studio.css",   "studio.css",  "text/css; charset=utf-8"},
    {"/editor.js",    "editor.js",   "text/javascript; charset=utf-8"},
};
// The system's editor the page builds on (libjs-codemirror), by path.
constexpr page_file EDITOR[] = {
    // path                          file                         type
    {"/codemirror/codemirror.js",    "lib/codemirror.js",         "text/javascript; charset=utf-8"},
    {"/codemirror/codemirror.css",   "lib/codemirror.css",        "text/css; charset=utf-8"},
    {"/codemirror/show-hint.js",     "addon/hint/show-hint.js",   "text/javascript; charset=utf-8"},
    {"/codemirror/show-hint.css",    "addon/hint/show-hint.css",  "text/css; charset=utf-8"},
};
// The API's requests that carry a body, by path; every other POST is 404.
constexpr const char* POSTS[] = {"/api/check",  "/api/chart", "/api/save",
                                 "/api/rename", "/api/listen", "/api/run",
                                 "/api/stop",   "/api/export", "/api/export/cancel"};
// The formats a sound is exported in, each with its type.
constexpr page_file SOUND_FORMATS[] = {
    {"flac", "", "audio/flac"},
    {"wav",  "", "audio/wav"},
};
// clang-format on

std::string read_all(const fs::path& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does. The page
    // handlers below count on this and take an empty body for a failure.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares without telling, by its time, how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    // A guess of another length ends here, so the time tells no more than the length, which
    // random_token fixes at 32 digits. The test also keeps b[i] below within bounds.
    if (a.size() != b.size()) {
        return false;
    }
    // Gathers the differing bits of each pair with no early exit: 'a' against 'c' leaves 0x02 set,
    // and no later pair can clear it.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

// Walks the header's pairs and gives the value of the first one with that name, or empty when
// there is none. In "x=1; pulsarion-studio=ab" the first pair ends at index 3, the next starts at
// 4, loses its leading space and gives "ab".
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
        // The '=' must follow at once, so that "pulsarion-studio2=ab" is not taken for this
        // cookie. The size test comes first because it makes pair[name.size()] a valid index.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

// Decided by exclusion, so a method unknown here counts as a change and has to show its Origin.
bool state_changing(const httplib::Request& req) {
    return req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
}

// What the handlers share through the this they capture. The fields are filled in before
// http.serve() and only read by the handlers after that, so they need no lock; the object must
// outlive the serving.
struct studio_server {
    setup options;
    places where;
    std::string token;
    // Set by listen_somewhere. own_hosts reads it at each request, which is why the routes can be
    // registered before the port is known.
    int port = 0;
    front http;

    std::vector<std::string> own_hosts() const {
        const std::string p = std::to_string(port);
        return {"127.0.0.1:" + p, "localhost:" + p};
    }

    // The key, the Host (against DNS rebinding) and, for a change, the Origin.
    bool allowed(const httplib::Request& req, httplib::Response& res) const {
        // The Host must match to the letter, port included; a request without one gives an empty
        // string and is refused.
        const std::vector<std::string> hosts = own_hosts();
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            return false;
        }
        // Browsers send an Origin with a POST but usually leave it out of a same-origin GET, so it
        // is demanded of changes alone. A missing Origin compares as empty and is refused.
        if (state_changing(req)) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + hosts[0] && origin != "http://" + hosts[1]) {
                return false;
            }
        }
        // The URL needs the key just once: the cookie then brings it along with the page's
        // scripts, requests and event stream. HttpOnly hides it from scripts, and SameSite=Strict
        // keeps the browser from sending it with requests that other sites start. A wrong token
        // here still falls through to the cookie.
        if (req.has_param("token") && same_secret(req.get_param_value("token"), token)) {
            res.set_header("Set-Cookie", std::string(COOKIE) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            return true;
        }
        return same_secret(cookie_value(req, COOKIE), token);
    }

    void routes();
    bool listen_somewhere();
};

// Bytes that are not UTF-8, as a file name or a session's text may hold, become U+FFFD; the
// default handler of dump would throw on them.
void answer_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// The one shape of the API's refusals, an object with "error". It returns nothing, so that a
// handler can write "return refuse(...)" and leave in the same statement.
void refuse(httplib::Response& res, int status, const std::string& why) {
    answer_json(res, {{"error", why}}, status);
}

// Lists the names that bad_session_name finds no fault with, the same test that a request for one
// of them meets later. A directory that cannot be opened gives an empty list, because the iterator
// then starts at its end. Sorted, as a directory has no order of its own.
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

// A session file of the directory (or a built-in one), refused unread when
// it is larger than the player reads. Gives the status and the answer.
std::pair<int, json> session_answer(const fs::path& path, const std::string& name, bool built_in) {
    struct stat info {};
    // stat follows a symbolic link, so a link to a regular file is answered like the file itself.
    // A directory or a FIFO is refused here, before read_all could block on it.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {404, {{"error", "no session " + name}}};
    }
    if (info.st_size > SESSION_FILE_BYTES) {
        return {413, {{"error", name + ": larger than 16 MiB"}}};
    }
    return {200, {{"name", name}, {"read_only", built_in}, {"text", read_all(path)}}};
}

// What a library session is for: the first paragraph of the comments it
// begins with, joined into one line.
std::string about_of(const std::string& text) {
    std::string about;
    std::size_t at = 0;
    // For "# Sleep", "# slow", "#", "# more" this gives "Sleep slow": the bare "#" ends the
    // paragraph. A text whose first line is no comment gives an empty string.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with('#')) {
            break;
        }
        line.remove_prefix(1);
        // Strips leading spaces and trailing carriage returns, so that "#\r" from a file with CRLF
        // line ends counts as a blank comment. Each pass takes at least one character off. The
        // second emptiness test is needed because removing the prefix may have emptied the line,
        // and back() must not be called on an empty view.
        while (!line.empty() && (line.front() == ' ' || line.back() == '\r')) {
            line.remove_prefix(line.front() == ' ' ? 1 : 0);
            line.remove_suffix(!line.empty() && line.back() == '\r' ? 1 : 0);
        }
        if (line.empty()) {
            break;
        }
        about.append(about.empty() ? "" : " ").append(line);
    }
    return about;
}

// The library's sessions, each with what it is for.
json library_list(const std::string& dir) {
    json list = json::array();
    for (const std::string& name : files_in(dir, ".session")) {
        const fs::path path = fs::path(dir) / name;
        std::error_code error;
        // On an error file_size gives the largest uintmax_t, so a file that cannot be measured is
        // left out by this same test.
        if (fs::file_size(path, error) > static_cast<std::uintmax_t>(SESSION_FILE_BYTES)) {
            continue;
        }
        list.push_back({{"name", name}, {"about", about_of(read_all(path))}});
    }
    return list;
}

// The language the editor knows: the reader's own statement table.
json language_answer() {
    json statements = json::array();
    for (const statement_help& s : session_statements()) {
        json choices = json::array();
        // Splits at single spaces; min turns the npos after the last word into the string's end.
        // "on off" gives "on" (0 to 2), then from 3 "off" (3 to 6), and at becomes 7, which ends
        // the loop. An empty string gives an empty array.
        for (std::size_t at = 0; at < s.choices.size();) {
            const std::size_t end = std::min(s.choices.find(' ', at), s.choices.size());
            choices.push_back(std::string(s.choices.substr(at, end - at)));
            at = end + 1;
        }
        statements.push_back({{"word", s.word},
                              {"form", s.form},
                              {"help", s.help},
                              {"choices", std::move(choices)},
                              {"shapes", s.shapes},
                              {"sounds", s.sounds}});
    }
    json styles = json::array();
    // Split in the same way as the choices above, so STYLE_WORDS must keep single spaces between
    // its words.
    for (std::size_t at = 0; at < STYLE_WORDS.size();) {
        const std::size_t end = std::min(STYLE_WORDS.find(' ', at), STYLE_WORDS.size());
        styles.push_back(std::string(STYLE_WORDS.substr(at, end - at)));
        at = end + 1;
    }
    return {{"statements", std::move(statements)},
            {"styles", std::move(styles)},
            {"durations", DURATION_FORMS},
            {"frequencies", FREQUENCY_FORMS},
            {"comment", "#"}};
}

// A new name for a file of the directory, when it is free or may be
// replaced; 409 when another file has it.
bool name_free(const httplib::Request& req, httplib::Response& res, const std::string& name) {
    // symlink_status looks at the link itself, so even a link that points nowhere counts as a name
    // taken. When this gives false the 409 is already in res and the caller has only to return.
    std::error_code error;
    if (req.get_param_value("replace") != "yes" && fs::exists(fs::symlink_status(name, error))) {
        answer_json(res, {{"error", name + " is there already"}, {"exists", name}}, 409);
        return false;
    }
    return true;
}

// A POST handler given the whole body (at most BODY_LIMIT, however it is sent).
using body_handler =
    std::function<void(const httplib::Request&, httplib::Response&, const std::string&)>;
httplib::Server::HandlerWithContentReader with_body(body_handler handle) {
    // The returned closure owns the handler for as long as the route exists. When read_body gives
    // false, handle is not called, so a handler never sees a body that was not read to its end.
    return [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        std::string body;
        if (read_body(req, reader, res, body)) {
            handle(req, res, body);
        }
    };
}

// The check of a session that is to be heard or run: nothing, with the
// refusal set, when it has errors (or nobody wants it any more).
std::optional<json> good_session(const std::string& text, httplib::Response& res) {
    // The answer is handed back so that the callers need no second check: start_run is given it,
    // and the export takes the session's length from it.
    json answer = check_answer(text, request_cancelled());
    // This must come before the look at "errors": indexing a null json turns it into an object
    // with an empty entry, and a check that was given up would pass for a session without errors.
    if (answer.is_null()) {
        refuse(res, 503, "no longer wanted");
        return std::nullopt;
    }
    if (!answer["errors"].empty()) {
        refuse(res, 400, "the session has errors: check it");
        return std::nullopt;
    }
    return answer;
}

// A value that bounded_whole does not take gives the fallback, the same as an absent one, and is
// not reported. Read as milliseconds, the bound is 24 hours.
std::uint64_t number_param(const httplib::Request& req, const char* name, std::uint64_t fallback) {
    if (!req.has_param(name)) {
        return fallback;
    }
    const std::optional<std::uint64_t> n = bounded_whole(req.get_param_value(name), 86'400'000);
    return n.value_or(fallback);
}

// Registers the handlers, once, before the server starts; they run later and reach the server
// through this. A new POST route must be listed in POSTS as well, or before_routing answers 404
// before the route is looked up.
void studio_server::routes() {
    for (const page_file& f : PAGE) {
        // The file is read again at each request and sent with no-store, so a changed page file
        // shows at the next reload. f is captured by copy, which is just three pointers.
        http.Get(f.path, [this, f](const httplib::Request&, httplib::Response& res) {
            const std::string body = read_all(fs::path(where.page) / f.file);
            if (body.empty()) {
                res.status = 500;
                return;
            }
            res.set_header("Cache-Control", "no-store");
            // 'self' also bars inline scripts and styles, so the page's code has to stay in files
            // of its own. blob: lets it play sound that it holds in memory.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; media-src 'self' blob:; img-src 'self' data: blob:");
            res.set_content(body, f.type);
        });
    }
    for (const page_file& f : EDITOR) {
        http.Get(f.path, [this, f](const httplib::Request&, httplib::Response& res) {
            const std::string body = read_all(fs::path(where.editor) / f.file);
            if (body.empty()) {
                res.status = 404; // no libjs-codemirror: the page keeps a plain text box
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(body, f.type);
        });
    }
    http.Get("/api/language", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, language_answer());
    });
    http.Get("/api/sessions", [this](const httplib::Request&, httplib::Response& res) {
        // "files" and "imported" are read from ".", which serve() has made the sessions'
        // directory.
        answer_json(res, {{"dir", options.dir},
                          {"files", files_in(".", ".session")},
                          {"built_in", files_in(where.built_in, ".session")},
                          {"library", library_list(where.library)},
                          {"imported", files_in(".", ".sbg")}});
    });
    http.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        const std::string from = req.get_param_value("from");
        // Both kinds are answered as read-only. Any other value of from but "import", or none,
        // means the working directory.
        const bool built_in = from == "built-in" || from == "library";
        if (req.get_param_value("from") == "import") {
            // A .sbg file of the directory, as the session it imports to:
            // read-only, to be copied to a .session of its own.
            if (const std::optional<std::string> bad = bad_session_name(name, ".sbg")) {
                return refuse(res, 400, *bad);
            }
            sbg::imported_file imported;
            std::string problem;
            // A failed import still sends its report along with the problem, so that the page can
            // show how far the import came.
            if (!sbg::import_sbg_file(name.c_str(), imported, problem)) {
                return answer_json(
                    res,
                    {{"error", name + ": " + problem}, {"name", name}, {"report", imported.report}},
                    400);
            }
            return answer_json(res, {{"name", name},
                                     {"read_only", true},
                                     {"imported", true},
                                     {"report", imported.report},
                                     {"text", imported.session}});
        }
        // The name is checked before it is joined to a path, alike for the three directories it
        // may come from.
        if (const std::optional<std::string> bad = bad_session_name(name)) {
            return refuse(res, 400, *bad);
        }
        const fs::path path = from == "library"    ? fs::path(where.library) / name
                              : from == "built-in" ? fs::path(where.built_in) / name
                                                   : fs::path(name);
        const auto [status, answer] = session_answer(path, name, built_in);
        answer_json(res, answer, status);
    });
    http.Get("/api/running", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, running_answer());
    });
    http.Post("/api/check", with_body([](const httplib::Request&, httplib::Response& res,
                                         const std::string& body) {
                  // Errors in the session are what this request asks about, so they come back in a
                  // 200 answer, unlike the 400 that good_session gives for them.
                  const json answer = check_answer(body, request_cancelled());
                  if (answer.is_null()) {
                      return refuse(res, 503, "no longer wanted");
                  }
                  answer_json(res, answer);
              }));
    http.Post("/api/chart", with_body([](const httplib::Request&, httplib::Response& res,
                                         const std::string& body) {
                  const json chart = chart_data(body, request_cancelled());
                  if (chart.is_null()) {
                      return refuse(res, 400, "the session has errors: check it");
                  }
                  answer_json(res, chart);
              }));
    // Saves the body as name; with new=yes only when no file has that name
    // yet (409 otherwise), unless replace=yes.
    http.Post("/api/save", with_body([](const httplib::Request& req, httplib::Response& res,
                                        const std::string& body) {
                  const std::string name = req.get_param_value("name");
                  if (const std::optional<std::string> bad = bad_session_name(name)) {
                      return refuse(res, 400, *bad);
                  }
                  if (req.get_param_value("new") == "yes" && !name_free(req, res, name)) {
                      return;
                  }
                  std::string why;
                  // The body is not checked first, so a session that is still being written can be
                  // saved with its errors.
                  if (!replace_text_file(name.c_str(), body, why)) {
                      return refuse(res, 500, "cannot save " + name + ": " + why);
                  }
                  answer_json(res, {{"saved", name}});
              }));
    // Renames the file name to to; 409 when to is taken, unless replace=yes.
    http.Post("/api/rename", [](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader&) {
        const std::string name = req.get_param_value("name");
        const std::string to = req.get_param_value("to");
        for (const std::string* n : {&name, &to}) {
            if (const std::optional<std::string> bad = bad_session_name(*n)) {
                return refuse(res, 400, *bad);
            }
        }
        std::error_code error;
        // The link itself is looked at, so a symbolic link is answered with 404 and not renamed.
        if (!fs::is_regular_file(fs::symlink_status(name, error))) {
            return refuse(res, 404, "no session " + name);
        }
        // Without the first test, renaming a file to its own name would find the file itself in
        // the way and give 409. rename then leaves it as it is and succeeds.
        if (to != name && !name_free(req, res, to)) {
            return;
        }
        if (std::rename(name.c_str(), to.c_str()) != 0) {
            return refuse(res, 500, "cannot rename " + name + ": " + std::strerror(errno));
        }
        answer_json(res, {{"renamed", name}, {"to", to}});
    });
    http.Post("/api/listen", with_body([this](const httplib::Request& req, httplib::Response& res,
                                              const std::string& body) {
                  const std::optional<json> answer = good_session(body, res);
                  if (!answer) {
                      return;
                  }
                  const std::uint64_t from = number_param(req, "from_ms", 0);
                  // Cut to LISTEN_MS, as the sound is held whole in memory until it is sent:
                  // 300000 becomes 120000, 5000 stays.
                  const std::uint64_t length =
                      std::min(number_param(req, "length_ms", LISTEN_MS), LISTEN_MS);
                  std::string problem;
                  const std::string sound =
                      render_sound(where, body, from, length, request_cancelled(), problem);
                  if (sound.empty()) {
                      return refuse(res, 500, problem);
                  }
                  res.set_content(sound, "audio/wav");
              }));
    // rehearse=yes: on no device, the real engine and timing writing nowhere.
    http.Post("/api/run", with_body([this](const httplib::Request& req, httplib::Response& res,
                                           const std::string& body) {
                  const std::optional<json> answer = good_session(body, res);
                  if (!answer) {
                      return;
                  }
                  // A rehearsal puts NO_DEVICE in place of the studio's own device for this one
                  // run; options.device is not touched.
                  const std::optional<std::string> device =
                      req.get_param_value("rehearse") == "yes"
                          ? std::optional<std::string>(NO_DEVICE)
                          : options.device;
                  if (const std::optional<std::string> problem =
                          start_run(where, body, *answer, device)) {
                      return refuse(res, 409, *problem);
                  }
                  answer_json(res, run_snapshot());
              }));
    // The whole sound of the session, rendered by the simulator as FLAC or
    // WAV (format=), one export at a time; followed at GET /api/export and
    // fetched, once done, at /api/export/file?id=N.
    http.Post("/api/export", with_body([this](const httplib::Request& req, httplib::Response& res,
                                              const std::string& body) {
                  const std::optional<json> answer = good_session(body, res);
                  if (!answer) {
                      return;
                  }
                  const std::string format = req.get_param_value("format");
                  if (std::none_of(std::begin(SOUND_FORMATS), std::end(SOUND_FORMATS),
                                   [&](const page_file& f) { return format == f.path; })) {
                      return refuse(res, 400, "format is flac or wav");
                  }
                  // The length comes from the check just made of this same body, not from the
                  // request, so the two cannot disagree.
                  if (const std::optional<std::string> problem =
                          start_export(where, body, format,
                                       (*answer)["chart"]["real_ms"].get<std::uint64_t>())) {
                      return refuse(res, 409, *problem);
                  }
                  answer_json(res, export_snapshot());
              }));
    http.Post("/api/export/cancel",
              [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                  // cancel_export waits for the simulator, so the snapshot that follows shows the
                  // export as it ended.
                  cancel_export();
                  answer_json(res, export_snapshot());
              });
    http.Get("/api/export", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, export_snapshot());
    });
    http.Get("/api/export/file", [](const httplib::Request& req, httplib::Response& res) {
        std::string format;
        // The type lookup below doubles as a guard: type->type may be read only once the search
        // has found an entry, which is tested before anything is sent.
        const std::string path = export_file(number_param(req, "id", 0), format);
        const auto type = std::find_if(std::begin(SOUND_FORMATS), std::end(SOUND_FORMATS),
                                       [&](const page_file& f) { return format == f.path; });
        struct stat info {};
        if (path.empty() || type == std::end(SOUND_FORMATS) || stat(path.c_str(), &info) != 0) {
            return refuse(res, 404, "no such export");
        }
        // Sent from the file a piece at a time: a long session's sound is large.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        res.set_header("Content-Disposition",
                       std::string("attachment; filename=\"session.") + format + "\"");
        res.set_header("Cache-Control", "no-store");
        // httplib calls the provider again and again, after this handler has returned, until
        // st_size bytes are sent. The stream is held by a shared_ptr to live that long, and
        // because the closure must be copyable, which an ifstream is not.
        res.set_content_provider(
            static_cast<std::size_t>(info.st_size), type->type,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // At most 64 KiB a call: 150000 bytes go out as 65536, 65536 and 18928. The offset
                // moves on by what was written, so each call seeks to its own place.
                constexpr std::size_t PIECE = 1 << 16;
                char piece[PIECE];
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(piece, static_cast<std::streamsize>(std::min(length, PIECE)));
                // The last read may be short, and just what was got is sent. Nothing got, as when
                // the file has become shorter than st_size, gives false and ends the transfer.
                const std::streamsize got = file->gcount();
                return got > 0 && sink.write(piece, static_cast<std::size_t>(got));
            });
    });
    // Stop has a thread of its own (the front's stop lane), and reads no body.
    http.Post("/api/stop",
              [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                  // stop_run returns once the player is gone, so the snapshot already shows how
                  // the run ended.
                  stop_run();
                  answer_json(res, run_snapshot());
              });
    http.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
        answer_json(res, run_snapshot());
    });
    // The run's progress as Server-Sent Events: a snapshot at each change and
    // every half second. While it is open, the page follows the run; only the
    // newest few streams are served (the front ends older ones).
    http.Get("/api/progress", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        begin_stream();
        const std::atomic<bool>& cancelled = request_cancelled();
        res.set_chunked_content_provider(
            "text/event-stream",
            [seen = std::uint64_t{0}, &cancelled](std::size_t, httplib::DataSink& sink) mutable {
                if (cancelled.load()) {
                    return false;
                }
                // Repeated in each round, at most about half a second apart, well within
                // PAGE_PATIENCE. Once the page is closed the rounds end, and ten seconds later
                // watch_runs may stop the run.
                page_follows();
                // An event's data ends at a newline, so the snapshot is dumped on one line; the
                // blank line closes the event.
                const std::string event = "data: " + run_snapshot().dump() + "\n\n";
                if (!sink.write(event.data(), event.size())) {
                    return false;
                }
                // The snapshot goes out before the wait, so a page that has just connected sees
                // the state at once. A change between the two is not lost: the sequence has then
                // moved on from seen, and the wait returns immediately for another round.
                seen = wait_for_change(seen, std::chrono::milliseconds(500));
                return !cancelled.load() && sink.is_writable();
            });
    });
}

// A port that was asked for is tried alone, so the studio never moves silently to another. From
// 65500 on, 36 ports are tried before 65536 ends the loop.
bool studio_server::listen_somewhere() {
    const int tries = options.port_given ? 1 : PORTS_TRIED;
    for (int i = 0; i < tries; ++i) {
        const int p = options.port + i;
        if (p > 65535) {
            break;
        }
        // The bound port is kept for own_hosts and for the URL that serve() prints.
        if ((port = http.bind_local(p)) > 0) {
            return true;
        }
    }
    return false;
}

// Before the handlers: the key, Host and Origin (403), then what the API has
// (a POST elsewhere 404, another method 405), so that no body is read for a
// request that is refused.
httplib::Server::HandlerResponse
before_routing(const studio_server& server, const httplib::Request& req, httplib::Response& res) {
    // The body of a refused request is left unread. Closing the connection keeps those bytes from
    // being taken for the start of another request.
    if (!server.allowed(req, res)) {
        res.status = 403;
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" &&
        std::find(std::begin(POSTS), std::end(POSTS), req.path) == std::end(POSTS)) {
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    }
    // HEAD passes because httplib answers it through the GET handlers. OPTIONS, which needs no
    // Origin in allowed(), ends here.
    if (req.method != "POST" && req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

} // namespace

// Gives 1 when the studio cannot start and 0 after it has served. The steps depend on their order:
// directory, places, signals, key, routes, port, and only then the browser and the watching
// thread.
int serve(const setup& s) {
    studio_server server;
    server.options = s;
    std::error_code error;
    // Its error is not looked at, because the chdir that follows fails, with a message, when the
    // directory is not there.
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
    // A signal stops the run (dark) first, then the server.
    stop_on_signals([&server] { server.http.stop(); });
    // Drawn anew at each start, so a cookie from an earlier studio no longer opens this one and
    // the page needs the new URL.
    server.token = random_token();
    // A progress stream looks at its cancelled flag only between waits; waking it lets it leave
    // before its half second is over.
    server.http.cancelled_notice = wake_followers;
    server.http.set_pre_routing_handler(
        [&server](const httplib::Request& req, httplib::Response& res) {
            return before_routing(server, req, res);
        });
    server.routes();
    if (!server.listen_somewhere()) {
        write_error("pulsarion-studio: no free port to serve on at 127.0.0.1" +
                    (s.port_given ? " (port " + std::to_string(s.port) + ")" : std::string()) +
                    "\n");
        // This return skips the cleaning up at the end, so the scratch directory is removed here.
        // The two earlier returns have none to remove.
        fs::remove_all(server.where.scratch, error);
        return 1;
    }
    // Printed too, so that the page can be opened by hand when no browser is started. The port
    // must be bound by now, as the URL holds it.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port) + "/?token=" + server.token;
    write_all(STDOUT_FILENO, url + "\n");
    const std::string opener = s.browser ? open_in_browser(url, server.where) : std::string();
    // Started after stop_on_signals, so that this thread too leaves the signals to the one that
    // handles them.
    std::thread watcher(watch_runs);
    const bool all_ended = server.http.serve();
    // Must come before the join, since watch_runs returns only after it. Both come before the
    // scratch directory is removed, as the runs use files of the studio's own.
    end_runs();
    watcher.join();
    if (!opener.empty()) {
        // The opener's file leads to the URL with the key, and may lie outside the scratch
        // directory, so it is removed by itself.
        std::remove(opener.c_str());
    }
    fs::remove_all(server.where.scratch, error);
    // A plain return would destroy server while a handler may still be using it; _exit ends the
    // process without running destructors.
    if (!all_ended) {
        // Some handler still works on an answer nobody wants: not waited for.
        _exit(0);
    }
    return 0;
}

} // namespace studio
