// The record of a delivery in figures: each run as it went against its plan,
// a session's runs summed, and how they are written: the record's JSON lines
// and the end line the terminal shows. Pure.
#pragma once

#include "light_timing.h"
#include "match.h"
#include "tally.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace delivery {

enum class run_kind : std::uint8_t { flash, ramp, rest };

// What a run plans, given as it begins. Times are on the monotonic clock, in
// nanoseconds.
struct run_plan {
    std::int64_t start_ns = 0; // its first edge's deadline
    std::int64_t end_ns = 0;   // the end of its last cycle
    std::uint64_t edges = 0;   // the edges it is to write; 0: not known
    std::uint32_t cycles = 0;  // its flashes (a rest: none)
    float frequency_hz = 0;    // it flashes at; a ramp's first
    float to_hz = 0;           // a ramp's last; else as frequency_hz
    char style = 'S';          // 'S' both eyes together, 'A' one after the other
    run_kind kind = run_kind::flash;
    std::int32_t half_period_us = 0; // a ramp's first
    float duty_percent = 50;
    float brightness_percent = 100; // at its start
    std::int32_t pwm_period_us = 0; // of the PWM in its lit times (or a wave's step); 0: none
    wave_shape wave = wave_shape::square;
    float phase_degrees = 0; // the right eye's lag beyond its style's
};

// A run as it went.
struct run_record {
    std::uint32_t index = 0; // from 1, in its session
    run_plan plan;
    edge_tally edges;
    std::int64_t end_ns = NO_TIME; // when it ended, on the monotonic clock
    std::uint32_t cycles_done = 0;
    bool cut = false; // Esc ended it early
    bool sensed = false;
    sensor_figures sensor;
};

// The edges a run planned: as the engine said, or (not said) all it wrote and
// lost to stalls when it ran to its end; -1 when not known.
std::int64_t edges_planned(const run_record& run);

// Flashes per second as written: the plan's frequency, scaled by how much
// longer the edges took from the first to the last than planned; 0 with
// fewer than two edges, or for a ramp (its frequency changes).
double written_hz(const run_record& run);

// A session's runs summed.
struct session_record {
    std::int64_t zero_ns = NO_TIME; // session time 0: its first run's planned start
    bool finished = true;           // false: Esc stopped it
    std::uint32_t runs = 0;
    std::uint32_t runs_cut = 0;
    std::uint32_t runs_unrecorded = 0; // runs the record had no room for
    std::uint64_t flashes = 0;         // cycles flashed
    std::int64_t edges_planned = 0;    // -1 once a run's is not known
    edge_tally edges;
    float low_hz = 0; // the flash runs' frequencies, lowest and highest
    float high_hz = 0;
    // For the frequency written, when all its flash runs have one.
    long double planned_span_ns = 0;
    long double written_span_ns = 0;
    std::int64_t planned_end_ns = NO_TIME; // its last run's
    std::int64_t end_ns = NO_TIME;
    bool sensed = false;
    sensor_figures sensor;
    std::vector<std::int64_t> latencies; // of every matched flash
};

// Adds a run to its session's record.
void add_run(session_record& session, const run_record& run);

// The record's lines (docs/record.md), times in the session's time: from
// zero_ns.
nlohmann::ordered_json start_json(bool edges, const std::string& sensor, std::size_t lines);
nlohmann::ordered_json run_json(const run_record& run, std::int64_t zero_ns);
nlohmann::ordered_json session_json(const session_record& session);
// An edge's line, and a sensor line's flash, on their own.
std::string edge_line(std::uint32_t run, std::int64_t planned_ns, std::int64_t written_ns,
                      bool left, bool right, std::int64_t zero_ns);
nlohmann::ordered_json seen_json(std::uint32_t run, std::size_t line, const flash_match& flash,
                                 std::int64_t zero_ns);

// The line the terminal shows at the session's end, without its line end:
// "delivered 108 000 flashes at 40.0000 Hz; 3 edges late over 100 µs, the
// worst 1.4 ms at 0:12:03", and what else there is to say.
std::string end_line(const session_record& session);

// For that line: a count with its thousands apart ("108 000"), a time late
// ("850 µs", "1.4 ms") and a session time ("0:12:03").
std::string count_text(std::uint64_t count);
std::string duration_text(std::int64_t ns);
std::string clock_text(std::int64_t ns);

} // namespace delivery
