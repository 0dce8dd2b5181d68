#include "studio.h"

#include "report.h"
#include "session_file.h"
#include "strobe.h"
#include "timeline.h"

#include <cstring>

namespace studio {

namespace {

// How many runs or figures a loop makes between two looks at the request's
// cancellation.
constexpr std::size_t LOOK_EVERY = 1024;

json runs_of(const session_file& file, const player::session_timeline& timeline,
             const std::atomic<bool>& cancelled) {
    json runs = json::array();
    std::size_t made = 0;
    for (const player::timeline_run& run : timeline.runs) {
        if (++made % LOOK_EVERY == 0 && cancelled.load()) {
            return json();
        }
        runs.push_back({{"start_ms", run.start_ms},
                        {"length_ms", run.length_ms},
                        {"frequency", run.frequency},
                        {"to_frequency", run.to_frequency},
                        {"ramp", run.ramp},
                        {"style", player::is_alternating(run.style) ? "A" : "S"},
                        {"step", run.step + 1},
                        {"line", file.sources.at(run.step).line},
                        {"half_period_us", run.half_period_us},
                        {"cycles", run.cycles},
                        {"duty", run.duty},
                        {"brightness", run.brightness}});
    }
    return runs;
}

// (The planning, timeline_of, does not look at cancelled: a chart that is no
// longer wanted is given up after it.)
json chart_of(const session_file& file, const std::atomic<bool>& cancelled) {
    const player::session_timeline timeline = player::timeline_of(file.program());
    if (cancelled.load()) {
        return json();
    }
    float lowest = 0;
    float highest = 0;
    for (std::size_t i = 0; i < timeline.runs.size(); ++i) {
        const player::timeline_run& run = timeline.runs[i];
        const float low = std::min(run.frequency, run.to_frequency);
        const float high = std::max(run.frequency, run.to_frequency);
        lowest = i == 0 ? low : std::min(lowest, low);
        highest = i == 0 ? high : std::max(highest, high);
    }
    json steps = json::array();
    for (std::size_t s = 0; s < file.steps.size(); ++s) {
        if ((s + 1) % LOOK_EVERY == 0 && cancelled.load()) {
            return json();
        }
        steps.push_back({{"start_ms", timeline.step_start_ms[s]},
                         {"length_ms", timeline.step_length_ms[s]},
                         {"line", file.sources[s].line},
                         {"statement", file.sources[s].statement}});
    }
    json runs = runs_of(file, timeline, cancelled);
    if (runs.is_null()) {
        return json();
    }
    return {{"real_ms", timeline.real_ms},
            {"lowest", lowest},
            {"highest", highest},
            {"steps", std::move(steps)},
            {"runs", std::move(runs)}};
}

// --check's figures, each "name: value" line of its report as a pair, and the
// time spent between 15 and 25 Hz, which the report counts (and says, for a
// file that shapes the light: then it is its row).
json figures_of(const std::string& report, std::uint64_t sensitive_ms) {
    constexpr const char* SENSITIVE = "15 to 25 Hz";
    bool sensitive_said = false;
    json figures = json::array();
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        end = end == std::string::npos ? report.size() : end;
        const std::string line = report.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            figures.push_back({line.substr(0, colon), line.substr(colon + 2)});
            sensitive_said = sensitive_said || line.substr(0, colon) == SENSITIVE;
        }
        at = end + 1;
    }
    if (!sensitive_said) {
        figures.push_back({SENSITIVE, player::clock_time_ms(sensitive_ms)});
    }
    return figures;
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
        std::uint64_t sensitive_ms = 0;
        // (session_report plans the whole session without a look at cancelled.)
        const std::string report = player::session_report(file, sensitive_ms);
        if (cancelled.load()) {
            return json();
        }
        answer["figures"] = figures_of(report, sensitive_ms);
        answer["report"] = report;
        answer["chart"] = chart_of(file, cancelled);
        if (answer["chart"].is_null()) {
            return json();
        }
    }
    return answer;
}

json chart_data(std::string_view text, const std::atomic<bool>& cancelled) {
    const session_file file = parse_session_text(text);
    return file.errors.empty() ? chart_of(file, cancelled) : json();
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
