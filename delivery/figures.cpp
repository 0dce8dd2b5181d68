/*
 * Turns what was tallied for a run or a session into the record's JSON lines and the one-line
 * summary for the terminal. add_run folds one run after another into the session's totals, and
 * session_json and end_line read those totals once the caller has set the fields add_run leaves
 * alone, such as finished and runs_unrecorded. Times stay on the monotonic clock until a line is
 * built, where zero_ns is taken off them. A figure that does not exist travels as NO_TIME, -1 or
 * 0, depending on the field, and comes out as null or is left unsaid. No state is kept between
 * calls.
 */
#include "figures.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace delivery {

namespace {

using json = nlohmann::ordered_json;

// Figures measured, to six decimals (the plan's are given as they are).
double decimals(double value, double scale) { return std::round(value * scale) / scale; }

// The test comes before the subtraction: NO_TIME less zero_ns would come out as a number that
// looks like a real time.
json time_or_null(std::int64_t ns, std::int64_t zero_ns) {
    return ns == NO_TIME ? json(nullptr) : json(ns - zero_ns);
}

// For lengths, and for the session's zero itself, which must stay an absolute clock reading:
// nothing is taken off.
json span_or_null(std::int64_t ns) { return ns == NO_TIME ? json(nullptr) : json(ns); }

const char* kind_name(run_kind kind) {
    switch (kind) {
    case run_kind::ramp:
        return "ramp";
    case run_kind::rest:
        return "rest";
    // Leaves the switch for the return below, so a kind without a case of its own would also be
    // named "flash".
    case run_kind::flash:
        break;
    }
    return "flash";
}

json lateness_json(const edge_tally& t) {
    return {{"up_to_10us", t.bins[UP_TO_10US]},
            {"up_to_100us", t.bins[UP_TO_100US]},
            {"up_to_1ms", t.bins[UP_TO_1MS]},
            {"over_1ms", t.bins[OVER_1MS]}};
}

// The figures of the edges, in both a run's line and the session's.
void add_edges(json& line, std::int64_t planned, const edge_tally& t, std::int64_t zero_ns) {
    // edges_planned gives -1 for a count nobody knows; null keeps a reader from adding it up.
    line["edges_planned"] = planned < 0 ? json(nullptr) : json(planned);
    line["edges_written"] = t.written;
    line["edges_swallowed"] = t.swallowed;
    line["edges_unrecorded"] = t.unrecorded;
    line["late"] = lateness_json(t);
    line["worst_late_ns"] = span_or_null(t.worst_late_ns);
    // Where the worst edge should have been, not when it was written.
    line["worst_at_ns"] = time_or_null(t.worst_planned_ns, zero_ns);
}

json sensor_json(const sensor_figures& s) {
    const double hz = s.seen_hz();
    return {{"flashes_written", s.written},
            {"flashes_seen", s.seen},
            {"matched", s.matched},
            {"missed", s.missed()},
            {"unwritten", s.unwritten()},
            {"latency_median_ns", span_or_null(s.latency_median_ns)},
            {"latency_p99_ns", span_or_null(s.latency_p99_ns)},
            {"seen_hz", hz > 0 ? json(decimals(hz, 1e6)) : json(nullptr)},
            {"edges_lost", s.edges_lost}};
}

// Only exactly 1 takes the singular, so 0 gives "0 flashes".
std::string plural(std::uint64_t count, const char* one, const char* more) {
    return count_text(count) + " " + (count == 1 ? one : more);
}

std::string hz_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", hz);
    return text;
}

} // namespace

// The plan's own count comes first, and for a rest even 0 is a real count. Without one, a run that
// went to its end has met each planned edge as written or swallowed: 118 written and 2 swallowed
// give 120. A cut run stopped somewhere short of its plan, so its count is unknown, -1.
std::int64_t edges_planned(const run_record& run) {
    if (run.plan.edges > 0 || run.plan.kind == run_kind::rest) {
        return static_cast<std::int64_t>(run.plan.edges);
    }
    if (run.cut) {
        return -1;
    }
    return static_cast<std::int64_t>(run.edges.written + run.edges.swallowed);
}

// Scales the planned frequency by how much the run was stretched between its first and last edges:
// 10 Hz planned over 1.0000 s and written over 1.0001 s gives about 9.9990 Hz. 0 means there is no
// figure, and callers test for more than 0.
double written_hz(const run_record& run) {
    const edge_tally& t = run.edges;
    // A ramp has no single frequency to scale, and one edge alone spans no time.
    if (run.plan.kind != run_kind::flash || t.written < 2) {
        return 0;
    }
    const std::int64_t planned = t.last_planned_ns - t.first_planned_ns;
    const std::int64_t written = t.last_written_ns - t.first_written_ns;
    if (planned <= 0 || written <= 0) {
        return 0;
    }
    // The cast comes before the multiplication because a float keeps only about seven digits, too
    // few for a span in nanoseconds.
    return static_cast<double>(static_cast<long double>(run.plan.frequency_hz) * planned / written);
}

// Runs must come in the order they were flashed: the first may set the session's zero, and the
// last one's ends stay as the session's.
void add_run(session_record& session, const run_record& run) {
    if (session.zero_ns == NO_TIME) {
        session.zero_ns = run.plan.start_ns;
    }
    ++session.runs;
    session.runs_cut += run.cut ? 1 : 0;
    const run_plan& plan = run.plan;
    if (plan.kind != run_kind::rest) {
        session.flashes += run.cycles_done;
        // A ramp may go down as well as up. Flash runs pass here too, so their to_hz has to hold a
        // frequency: a 0 would become the session's low.
        const float low = std::min(plan.frequency_hz, plan.to_hz);
        const float high = std::max(plan.frequency_hz, plan.to_hz);
        // Both still 0 means no run with light yet; without this test the minimum would stay at 0.
        const bool first = session.low_hz == 0 && session.high_hz == 0;
        session.low_hz = first ? low : std::min(session.low_hz, low);
        session.high_hz = first ? high : std::max(session.high_hz, high);
    }
    const std::int64_t planned = edges_planned(run);
    // Once one run's count is unknown the total stays -1, whatever follows.
    session.edges_planned =
        session.edges_planned < 0 || planned < 0 ? -1 : session.edges_planned + planned;
    add_tally(session.edges, run.edges);
    // Summing spans inside runs keeps the pauses between them out of the session's frequency, and
    // longer runs weigh more.
    if (plan.kind == run_kind::flash && written_hz(run) > 0) {
        session.planned_span_ns += run.edges.last_planned_ns - run.edges.first_planned_ns;
        session.written_span_ns += run.edges.last_written_ns - run.edges.first_written_ns;
    }
    // Replaced by each run. After a cut last run there is no end to compare with, so the session's
    // end error becomes null.
    session.planned_end_ns = run.cut ? NO_TIME : plan.end_ns;
    session.end_ns = run.end_ns;
    // Only sums are merged. A median or p99 cannot be had from the runs' own, so the caller works
    // them out from all the session's latencies, and sets edges_lost, before the session is
    // written.
    if (run.sensed) {
        session.sensed = true;
        session.sensor.written += run.sensor.written;
        session.sensor.seen += run.sensor.seen;
        session.sensor.matched += run.sensor.matched;
        session.sensor.seen_intervals += run.sensor.seen_intervals;
        session.sensor.seen_span_ns += run.sensor.seen_span_ns;
    }
}

json start_json(bool edges, const std::string& sensor, std::size_t lines) {
    json line = {{"record", "start"}, {"version", 1}, {"edges", edges}};
    line["sensor"] = sensor.empty() ? json(nullptr) : json(sensor);
    // The "sensor" key is there either way, null without a sensor; "sensor_lines" is left out
    // then.
    if (!sensor.empty()) {
        line["sensor_lines"] = lines;
    }
    return line;
}

json run_json(const run_record& run, std::int64_t zero_ns) {
    const run_plan& plan = run.plan;
    json line = {{"record", "run"}, {"run", run.index}, {"kind", kind_name(plan.kind)}};
    // A rest has no light to describe, so these keys are absent, not null.
    if (plan.kind != run_kind::rest) {
        line["frequency_hz"] = plan.frequency_hz;
        if (plan.kind == run_kind::ramp) {
            line["to_hz"] = plan.to_hz;
        }
        line["style"] = plan.style == 'A' || plan.style == 'a' ? "A" : "S";
        line["half_period_us"] = plan.half_period_us;
        line["duty"] = plan.duty_percent;
        line["brightness"] = plan.brightness_percent;
        if (plan.pwm_period_us > 0) {
            line["pwm_period_us"] = plan.pwm_period_us;
        }
        // Either one out of the ordinary brings both keys; a square wave at phase 0 has neither.
        if (plan.wave != wave_shape::square || plan.phase_degrees != 0) {
            line["wave"] = wave_name(plan.wave);
            line["phase"] = plan.phase_degrees;
        }
    }
    line["start_ns"] = plan.start_ns - zero_ns;
    line["planned_end_ns"] = plan.end_ns - zero_ns;
    line["end_ns"] = time_or_null(run.end_ns, zero_ns);
    // Positive when the run ended late. For a cut run the difference would measure when it was
    // stopped, not how well time was kept.
    line["end_error_ns"] =
        run.cut || run.end_ns == NO_TIME ? json(nullptr) : json(run.end_ns - plan.end_ns);
    line["cycles_planned"] = plan.cycles;
    line["cycles"] = run.cycles_done;
    line["cut"] = run.cut;
    add_edges(line, edges_planned(run), run.edges, zero_ns);
    const double hz = written_hz(run);
    line["written_hz"] = hz > 0 ? json(decimals(hz, 1e6)) : json(nullptr);
    if (run.sensed) {
        line["sensor"] = sensor_json(run.sensor);
    }
    return line;
}

json session_json(const session_record& session) {
    // A session without runs has no zero; 0 stands in so that NO_TIME is never subtracted.
    const std::int64_t zero = session.zero_ns == NO_TIME ? 0 : session.zero_ns;
    json line = {{"record", "session"},
                 {"finished", session.finished},
                 {"monotonic_ns", span_or_null(session.zero_ns)},
                 {"runs", session.runs},
                 {"runs_cut", session.runs_cut},
                 {"runs_unrecorded", session.runs_unrecorded},
                 {"flashes", session.flashes},
                 {"low_hz", session.low_hz},
                 {"high_hz", session.high_hz}};
    add_edges(line, session.edges_planned, session.edges, zero);
    // Only where low and high agree does one frequency describe the whole session.
    const bool one_frequency = session.low_hz == session.high_hz && session.written_span_ns > 0;
    line["written_hz"] =
        one_frequency
            ? json(decimals(static_cast<double>(session.high_hz * session.planned_span_ns /
                                                session.written_span_ns),
                            1e6))
            : json(nullptr);
    line["planned_end_ns"] = time_or_null(session.planned_end_ns, zero);
    line["end_ns"] = time_or_null(session.end_ns, zero);
    line["end_error_ns"] = session.planned_end_ns == NO_TIME || session.end_ns == NO_TIME
                               ? json(nullptr)
                               : json(session.end_ns - session.planned_end_ns);
    if (session.sensed) {
        line["sensor"] = sensor_json(session.sensor);
    }
    line["summary"] = end_line(session);
    return line;
}

// Unlike the JSON builders, this brings its own line end, so it goes to the file as it is. Numbers
// and the letters L and R need no escaping. With both eyes dark, "lit" is an empty string.
std::string edge_line(std::uint32_t run, std::int64_t planned_ns, std::int64_t written_ns,
                      bool left, bool right, std::int64_t zero_ns) {
    // The longest possible line is 114 characters. snprintf returns the length it wanted, not what
    // fitted, so a longer format needs a larger buffer or the string below would read past it.
    char text[128];
    const int n = std::snprintf(text, sizeof text,
                                "{\"record\":\"edge\",\"run\":%" PRIu32 ",\"planned_ns\":%" PRId64
                                ",\"written_ns\":%" PRId64 ",\"lit\":\"%s%s\"}\n",
                                run, planned_ns - zero_ns, written_ns - zero_ns, left ? "L" : "",
                                right ? "R" : "");
    // A failed snprintf returns a negative number, which gives an empty line.
    return std::string(text, static_cast<std::size_t>(std::max(n, 0)));
}

json seen_json(std::uint32_t run, std::size_t line, const flash_match& flash,
               std::int64_t zero_ns) {
    return {{"record", "seen"},
            {"run", run},
            {"line", line},
            {"written_ns", time_or_null(flash.written_ns, zero_ns)},
            {"seen_ns", time_or_null(flash.seen_ns, zero_ns)}};
}

// A space goes wherever a multiple of three digits is left: 1234567 gives "1 234 567". The test on
// i keeps 123456 from starting with one.
std::string count_text(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ' ';
        }
        text += digits[i];
    }
    return text;
}

// Each limit sits where rounding would spill into the next form: 999 600 ns is past 999.5 µs and
// gives "1.0 ms", not "1000 µs". Negative lengths take the first branch.
std::string duration_text(std::int64_t ns) {
    char text[48];
    const double us = static_cast<double>(ns) / 1e3;
    if (us < 9.95) {
        std::snprintf(text, sizeof text, "%.1f µs", us);
    } else if (us < 999.5) {
        std::snprintf(text, sizeof text, "%.0f µs", us);
    } else if (us < 999'950) {
        std::snprintf(text, sizeof text, "%.1f ms", us / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", us / 1e6);
    }
    return text;
}

// Part seconds are dropped, not rounded, and times before zero show as 0:00:00. 3 725.9 s gives
// 1:02:05; the hours do not wrap at 24.
std::string clock_text(std::int64_t ns) {
    const std::int64_t s = std::max<std::int64_t>(ns, 0) / 1'000'000'000;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60,
                  s % 60);
    return text;
}

std::string end_line(const session_record& session) {
    std::string line = "delivered " + plural(session.flashes, "flash", "flashes");
    if (session.flashes > 0) {
        if (session.low_hz == session.high_hz) {
            // The measured frequency when there are spans to measure it by, otherwise the planned
            // one.
            const long double hz =
                session.written_span_ns > 0
                    ? session.high_hz * session.planned_span_ns / session.written_span_ns
                    : session.high_hz;
            line += " at " + hz_text(static_cast<double>(hz)) + " Hz";
        } else {
            line += " at " + hz_text(session.low_hz) + " to " + hz_text(session.high_hz) + " Hz";
        }
    }
    if (!session.finished) {
        line += " (stopped by Esc)";
    }
    const edge_tally& t = session.edges;
    if (t.written > 0) {
        // The texts below spell out 100 µs by hand, so they must change along with LATE_NS.
        const std::uint64_t late = late_over(t, LATE_NS);
        const std::string worst = ", the worst " + duration_text(t.worst_late_ns) + " at " +
                                  clock_text(t.worst_planned_ns - session.zero_ns);
        if (t.worst_late_ns <= 0) {
            line += "; every edge on time";
        } else if (late == 0) {
            line += "; no edge late over 100 µs" + worst;
        } else {
            line += "; " + plural(late, "edge", "edges") + " late over 100 µs" + worst;
        }
    }
    if (t.swallowed > 0) {
        line += "; " + plural(t.swallowed, "edge", "edges") + " swallowed by stalls";
    }
    // These edges were tallied before the ring turned them away, so the lateness above still
    // covers them.
    if (t.unrecorded > 0) {
        line += "; " + plural(t.unrecorded, "edge", "edges") +
                " left out of the record (it could not keep up)";
    }
    // These runs never reach add_run: their flashes and edges are in none of the totals above.
    if (session.runs_unrecorded > 0) {
        line += "; " + plural(session.runs_unrecorded, "run", "runs") + " left out of the record";
    }
    if (session.sensed) {
        const sensor_figures& s = session.sensor;
        line += "; the sensor saw " + count_text(s.matched) + " of " +
                plural(s.written, "flash", "flashes") + " (" + count_text(s.missed()) +
                " missed, " + count_text(s.unwritten()) + " not written)";
        // Without a latency to show, the counts stand alone.
        if (s.latency_median_ns != NO_TIME) {
            line += ", " + duration_text(s.latency_median_ns) + " after the write (p99 " +
                    duration_text(s.latency_p99_ns) + ")";
        }
        if (s.seen_hz() > 0 && session.low_hz == session.high_hz) {
            line += ", at " + hz_text(s.seen_hz()) + " Hz";
        }
    }
    return line;
}

} // namespace delivery
