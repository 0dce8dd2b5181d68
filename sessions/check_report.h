// What --check tells of a session file: title, steps, lengths, flash range,
// bands, and for a file that shapes the light its timing, brightness and
// time between 15 and 25 Hz; and its chart as JSON, bounded in size.
#pragma once

#include "figures.h"
#include "session_file.h"

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The report on a good file, from its figures (plan::survey).
std::string session_report(const session_file& file, const plan::session_figures& figures);
// The same, walking the file's session for its figures.
std::string session_report(const session_file& file);

// A time as the report writes it: H:MM:SS.mmm.
std::string clock_time_ms(std::uint64_t ms);

// The chart of a good file as JSON:
//   {"real_ms","lowest","highest","resolution_ms",
//    "steps":[{"start_ms","length_ms","line","statement","steps"}...],
//    "runs":[{"start_ms","length_ms","frequency","to_frequency","ramp","style","step","line",
//             "half_period_us","cycles","duty","brightness","runs","lowest","highest",
//             "wave","phase","luminance"}...],
//    "sounds": the session plays sound,
//    "lanes":{"brightness","carrier","volume","noise":
//             [{"start_ms","length_ms","from","to","lowest","highest","stretches"[,"kind"]}...]}}
// with steps and runs from 1 and times in milliseconds; the lanes' stretches
// follow one another, each from `from` in a straight line to `to` (the
// carrier's and the volume's kind binaural, isochronic or off, the noise's
// white, pink, brown or off; the sound's lanes empty for a session without
// sound). Runs, steps or stretches too close together to tell apart are
// merged ("runs", "steps", "stretches": how many), and
// statements longer than CHART_STATEMENT_BYTES are cut, so that the chart of
// any file stays small.
constexpr std::size_t CHART_STATEMENT_BYTES = 100;
nlohmann::ordered_json chart_json(const session_file& file, const plan::session_chart& chart);

// The report's "name: value" lines as pairs.
nlohmann::ordered_json report_figures(const std::string& report);

// A good file's plan, from one walk of its runs: {"figures": the report's
// lines as pairs, "report": the report, "sensitive_ms": the time between 15
// and 25 Hz (which the report shows only for a file that shapes the light),
// "chart": chart_json}. A stop set while it walks gives nothing.
std::optional<nlohmann::ordered_json> session_plan_json(const session_file& file,
                                                        const std::atomic<bool>* stop = nullptr);
