/*
 * Turns a session's text into the JSON the studio answers with, and judges the names of sessions.
 * The text is parsed first; its errors go out with their lines, and a plan or a chart is worked
 * out only when there are none. The cancelled flag is passed down into that work. A null json
 * stands for no answer, so a caller tests for null before using one.
 */
#include "studio.h"

#include "check_report.h"
#include "figures.h"
#include "session_file.h"

#include <cstring>

namespace studio {

namespace {

// The plan's figures, and the time spent between 15 and 25 Hz, which the
// report says only for a file that shapes the light: then it is its own row.
void add_sensitive(json& figures, std::uint64_t sensitive_ms) {
    constexpr const char* SENSITIVE = "15 to 25 Hz";
    // A figure is an array with its label first. A row that already bears this label stays as it
    // is, so the time is not listed twice.
    for (const json& figure : figures) {
        if (figure[0] == SENSITIVE) {
            return;
        }
    }
    figures.push_back({SENSITIVE, clock_time_ms(sensitive_ms)});
}

} // namespace

const std::atomic<bool>& never_cancelled() {
    static const std::atomic<bool> never{false};
    return never;
}

json check_answer(std::string_view text, const std::atomic<bool>& cancelled) {
    const session_file file = parse_session_text(text);
    if (cancelled.load()) {
        return json();
    }
    json errors = json::array();
    for (const session_error& e : file.errors) {
        errors.push_back({{"line", e.line}, {"message", e.what}});
    }
    json answer = {{"errors", std::move(errors)}};
    if (file.errors.empty()) {
        std::optional<json> plan = session_plan_json(file, &cancelled);
        if (!plan) {
            return json();
        }
        add_sensitive((*plan)["figures"], (*plan)["sensitive_ms"].get<std::uint64_t>());
        answer.update(*plan);
    }
    return answer;
}

json chart_data(std::string_view text, const std::atomic<bool>& cancelled) {
    const session_file file = parse_session_text(text);
    if (!file.errors.empty()) {
        return json();
    }
    plan::session_figures figures;
    plan::session_chart chart;
    if (!plan::survey(file.program(), figures, &chart, &cancelled)) {
        return json();
    }
    return chart_json(file, chart);
}

std::optional<std::string> bad_session_name(std::string_view name, std::string_view suffix) {
    constexpr std::size_t LONGEST = 200;
    // The <= also refuses the bare suffix: for ".txt" the name ".txt" is 4 bytes against 4. Past
    // this check the name is not empty, which front() below needs.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return "a session's name ends in " + std::string(suffix) + ", after a name";
    }
    if (name.size() > LONGEST) {
        return "the name is longer than " + std::to_string(LONGEST) + " bytes";
    }
    for (char c : name) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and
        // pass for a control character.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "the name is a plain name in the sessions directory: no '/', no control "
                   "characters";
        }
    }
    if (name.find("..") != std::string_view::npos) {
        return "the name is a plain name in the sessions directory: no '..'";
    }
    if (name.front() == '.') {
        return "the name of a session is not hidden (it does not start with a point)";
    }
    return std::nullopt;
}

} // namespace studio
