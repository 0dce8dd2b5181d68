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
    for (const json& figure : figures) {
        if (figure[0] == SENSITIVE) {
            return;
        }
    }
    figures.push_back({SENSITIVE, clock_time_ms(sensitive_ms)});
}

std::uint32_t little_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

void put_32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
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
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return "a session's name ends in " + std::string(suffix) + ", after a name";
    }
    if (name.size() > LONGEST) {
        return "the name is longer than " + std::to_string(LONGEST) + " bytes";
    }
    for (char c : name) {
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

std::string wav_stretch(std::string_view wav, std::uint64_t from_ms, std::uint64_t length_ms) {
    constexpr std::size_t HEADER = 12;
    if (wav.size() < HEADER || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") {
        return {};
    }
    std::size_t at = HEADER;
    std::size_t format_at = 0;
    while (at + 8 <= wav.size()) {
        const std::string_view id = wav.substr(at, 4);
        const std::uint32_t size = little_32(wav, at + 4);
        if (id == "fmt " && size >= 16 && at + 8 + 16 <= wav.size()) {
            format_at = at + 8;
        } else if (id == "data" && format_at != 0) {
            const std::uint32_t rate = little_32(wav, format_at + 4);
            const auto frame =
                static_cast<std::uint32_t>(static_cast<unsigned char>(wav[format_at + 12]) |
                                           (static_cast<unsigned char>(wav[format_at + 13]) << 8));
            const std::size_t data_at = at + 8;
            const std::size_t data_size = std::min<std::size_t>(size, wav.size() - data_at);
            if (frame == 0) {
                return {};
            }
            const std::size_t first = std::min<std::size_t>(
                static_cast<std::size_t>(from_ms * rate / 1000) * frame, data_size);
            const std::size_t count = std::min<std::size_t>(
                static_cast<std::size_t>(length_ms * rate / 1000) * frame, data_size - first);
            std::string out(wav.substr(0, data_at));
            out.append(wav.substr(data_at + first, count));
            put_32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
            put_32(out, at + 4, static_cast<std::uint32_t>(count));
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace studio
