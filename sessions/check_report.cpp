/*
 * Writes what a session file holds as a text report and as JSON. plan::survey walks the program
 * and fills the figures and, when asked, the chart; session_report turns the figures into lines of
 * the form "name: value", and chart_json writes the chart with the file's own line numbers and
 * statements added. session_plan_json joins both from a single walk. It gets its pairs by having
 * report_figures split the finished report again, so a new report line has to keep that form.
 */
#include "check_report.h"

#include "text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

// Hours are not wrapped into days: 90061 seconds give 25:01:01.
std::string clock_time(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

std::string percent_text(float value) {
    char text[32];
    // %g leaves out trailing zeros: 50 gives "50 %" and 12.5 gives "12.5 %".
    std::snprintf(text, sizeof text, "%g %%", static_cast<double>(value));
    return text;
}

std::string degrees_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g\xC2\xB0", static_cast<double>(value));
    return text;
}

// "sine wave, phase 90°", "square and sine waves, phase 0° to 90°".
std::string light_text(const plan::session_figures& figures) {
    std::vector<std::string> names;
    for (const wave_shape wave : {wave_shape::square, wave_shape::sine, wave_shape::triangle}) {
        // waves is a set of bits, each shape's bit at the place of its enum value, so the names
        // come out in the loop's order and once each, however often a session changes its wave.
        if ((figures.waves & (1u << static_cast<unsigned>(wave))) != 0) {
            names.emplace_back(wave_name(wave));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names the second is joined by a comma and the third by "and"; with two, the
        // second is already the last and gets "and".
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    text += names.size() == 1 ? " wave" : " waves";
    text += ", phase " + degrees_text(figures.least_phase);
    if (figures.most_phase != figures.least_phase) {
        text += " to " + degrees_text(figures.most_phase);
    }
    return text;
}

// Cuts to whole milliseconds and expects a time of 0 or more, as a negative one would wrap to a
// huge number. Start and length are cut apart, so their sum can fall short of the next start: 1600
// us from 1600 us on gives 1 + 1 = 2, while the next start, 3200 us, gives 3.
std::uint64_t ms_of(std::int64_t us) { return static_cast<std::uint64_t>(us) / 1000; }

// The statement, cut after at most `most` bytes at a character's end.
std::string cut_statement(const std::string& statement, std::size_t most) {
    if (statement.size() <= most) {
        return statement;
    }
    std::size_t end = 0;
    char32_t cp = 0;
    for (;;) {
        const std::size_t n = utf8_sequence(std::string_view(statement).substr(end), cp);
        // A character that would pass the limit is left out whole. With most at 100, a two-byte
        // character that begins after 99 bytes makes 101, so the cut is at 99. The dots come on
        // top of the limit.
        if (n == 0 || end + n > most) {
            break;
        }
        end += n;
    }
    return statement.substr(0, end) + "...";
}

// A lane's value as the chart gives it: to a thousandth.
double lane_value(float value) { return std::round(static_cast<double>(value) * 1000) / 1000; }

// The names of a lane's kinds: the carrier's and the volume's are the sound's
// kind (or off), the noise's its colour.
// clang-format off
constexpr const char* TONE_KINDS[] = {"off", "binaural", "isochronic"};
// lane_json uses a stretch's kind as the index into these lists, so their order has to stay that
// of the kind numbers in the chart.
constexpr const char* NOISE_KINDS[] = {"off", "white", "pink", "brown"};
// clang-format on

nlohmann::ordered_json lane_json(const plan::chart_lane& lane,
                                 std::span<const char* const> kinds = {}) {
    // Made an array at once, so that a lane without stretches is written as [] and not as null.
    nlohmann::ordered_json stretches = nlohmann::ordered_json::array();
    for (const plan::lane_stretch& s : lane.stretches) {
        nlohmann::ordered_json item = {
            {"start_ms", ms_of(s.start_us)},  {"length_ms", ms_of(s.length_us)},
            {"from", lane_value(s.from)},     {"to", lane_value(s.to)},
            {"lowest", lane_value(s.lowest)}, {"highest", lane_value(s.highest)},
            {"stretches", s.stretches}};
        // The brightness lane is given no names and so gets no "kind" at all; a number beyond the
        // names gives an empty one instead of reading past the list.
        if (!kinds.empty()) {
            item["kind"] = s.kind < kinds.size() ? kinds[s.kind] : "";
        }
        stretches.push_back(std::move(item));
    }
    return stretches;
}

} // namespace

std::string clock_time_ms(std::uint64_t ms) {
    char text[8];
    // Padded to three digits, so that 3723045 ms gives 1:02:03.045 and not 1:02:03.45.
    std::snprintf(text, sizeof text, ".%03" PRIu64, ms % 1000);
    return clock_time(ms / 1000) + text;
}

std::string session_report(const session_file& file) {
    plan::session_figures figures;
    plan::survey(file.program(), figures);
    return session_report(file, figures);
}

std::string session_report(const session_file& file, const plan::session_figures& figures) {
    long double nominal_s = 0;
    for (const session_step& step : file.steps) {
        // The lengths as the steps ask for them, added with their fractions and rounded once at
        // the end: two steps of 0.4 s make 0.8 and are shown as 1 second, where rounding each
        // would give 0.
        nominal_s += step.seconds;
    }
    std::string text = "title: " + (file.title.empty() ? std::string("(none)") : file.title) + "\n";
    text += "steps: " + std::to_string(file.steps.size()) + "\n";
    text +=
        "nominal length: " + clock_time(static_cast<std::uint64_t>(std::floor(nominal_s + 0.5L))) +
        "\n";
    text += "real length: " + clock_time_ms(figures.real_us / 1000) + "\n";
    char range[80];
    std::snprintf(range, sizeof range, "flash range: %.4f Hz to %.4f Hz\n",
                  static_cast<double>(figures.lowest), static_cast<double>(figures.highest));
    text += range;
    for (std::size_t b = 0; b < std::size(plan::BANDS); ++b) {
        // band_us is read with the index of BANDS, so the two have to keep the same order.
        text += std::string(plan::BANDS[b].name) + ": " + clock_time_ms(figures.band_us[b] / 1000) +
                "\n";
    }
    // A file that shapes the light says more; one that does not reads as it
    // always did.
    if (file.shapes_light) {
        text += std::string("timing: ") +
                (file.timing == flash_timing::exact ? "exact (to the microsecond)"
                                                    : "classic (whole milliseconds)") +
                "\n";
        // Left out when the light stays at full brightness throughout.
        if (figures.dimmest < 100 || figures.brightest < 100) {
            text += "brightness: " + percent_text(figures.dimmest) + " to " +
                    percent_text(figures.brightest) + "\n";
        }
        // ~1u masks out the lowest bit, so this line appears only for a wave with a higher bit or
        // for a phase above 0.
        if ((figures.waves & ~1u) != 0 || figures.most_phase > 0) {
            text += "light: " + light_text(figures) + "\n";
        }
        text += "15 to 25 Hz: " + clock_time_ms(figures.sensitive_us / 1000) + "\n";
    }
    return text;
}

nlohmann::ordered_json chart_json(const session_file& file, const plan::session_chart& chart) {
    using json = nlohmann::ordered_json;
    const auto line_of = [&](std::size_t step) {
        return step < file.sources.size() ? file.sources[step].line : 0;
    };
    json steps = json::array();
    for (const plan::chart_step& s : chart.steps) {
        steps.push_back({{"start_ms", ms_of(s.start_us)},
                         {"length_ms", ms_of(s.length_us)},
                         {"line", line_of(s.step)},
                         {"statement",
                          s.step < file.sources.size()
                              ? cut_statement(file.sources[s.step].statement, CHART_STATEMENT_BYTES)
                              : std::string()},
                         {"steps", s.steps}});
    }
    json runs = json::array();
    for (const plan::chart_run& r : chart.runs) {
        // The step is written from 1 but looked up from 0. The style is made a string because the
        // JSON library would write a bare char as a number.
        runs.push_back({{"start_ms", ms_of(r.start_us)},
                        {"length_ms", ms_of(r.length_us)},
                        {"frequency", r.frequency},
                        {"to_frequency", r.to_frequency},
                        {"ramp", r.ramp},
                        {"style", std::string(1, r.style)},
                        {"step", r.step + 1},
                        {"line", line_of(r.step)},
                        {"half_period_us", r.half_period_us},
                        {"cycles", r.cycles},
                        {"duty", r.duty},
                        {"brightness", r.brightness},
                        {"runs", r.runs},
                        {"lowest", r.lowest},
                        {"highest", r.highest},
                        {"wave", wave_name(r.wave)},
                        {"phase", r.phase},
                        {"luminance", r.luminance}});
    }
    // The resolution keeps its fraction, unlike the other times: 1500 us gives 1.5. The ordered
    // JSON type keeps the members in the order written here.
    return {{"real_ms", ms_of(chart.real_us)},
            {"lowest", chart.lowest},
            {"highest", chart.highest},
            {"resolution_ms", static_cast<double>(chart.resolution_us) / 1000},
            {"steps", std::move(steps)},
            {"runs", std::move(runs)},
            {"sounds", chart.sounds},
            {"lanes",
             {{"brightness", lane_json(chart.brightness)},
              {"carrier", lane_json(chart.carrier, TONE_KINDS)},
              {"volume", lane_json(chart.volume, TONE_KINDS)},
              {"noise", lane_json(chart.noise, NOISE_KINDS)}}}};
}

nlohmann::ordered_json report_figures(const std::string& report) {
    nlohmann::ordered_json figures = nlohmann::ordered_json::array();
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        // A last line without a line end runs to the end of the report; at then passes the
        // report's size and ends the loop.
        end = end == std::string::npos ? report.size() : end;
        const std::string line = report.substr(at, end - at);
        // Only the first ": " splits, so a title may hold one itself: "title: Part 1: rise" gives
        // "title" and "Part 1: rise".
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) {
            // figures is an array, so the two strings go in as an array of two, and lines with
            // equal names would both be kept.
            figures.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        at = end + 1;
    }
    return figures;
}

std::optional<nlohmann::ordered_json> session_plan_json(const session_file& file,
                                                        const std::atomic<bool>* stop) {
    plan::session_figures figures;
    plan::session_chart chart;
    // Figures and chart come from the same walk and so describe the same runs. When it is stopped,
    // what they hold so far is thrown away.
    if (!plan::survey(file.program(), figures, &chart, stop)) {
        return std::nullopt;
    }
    const std::string report = session_report(file, figures);
    return nlohmann::ordered_json{{"figures", report_figures(report)},
                                  {"report", report},
                                  {"sensitive_ms", figures.sensitive_us / 1000},
                                  {"chart", chart_json(file, chart)}};
}
