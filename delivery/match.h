// What a light sensor before an eye saw, against what was written: flashes
// found in edges, each seen flash matched to the written flash it answers,
// and the figures of the matching. Pure.
#pragma once

#include "tally.h"

#include <cstdint>
#include <span>
#include <vector>

namespace delivery {

// A seen flash answers the latest written flash that may have lit before it
// (EARLY_NS allowed for the clocks): the light comes on between the edge's
// deadline and the clock read after its write, and a thread held up between
// the write and that read reads late. It answers it when that was at most
// LATEST_NS before.
constexpr std::int64_t EARLY_NS = 100'000;
constexpr std::int64_t LATEST_NS = 50'000'000;
// A sensor's dark shorter than this is no dark: a comparator's chatter.
constexpr std::int64_t DEBOUNCE_NS = 100'000;

// Finds the flashes in the edges of one eye, or of one sensor line, taken in
// time order: a flash begins where the light comes on after a dark of at
// least merge_ns. A shorter dark (between PWM periods, or a comparator's
// chatter) goes on with the flash before it.
struct flash_finder {
    bool lit = false;
    std::int64_t dark_since = NO_TIME; // NO_TIME: dark since ever
    // The light from at_ns on; true when a flash begins there.
    bool take(std::int64_t at_ns, bool now_lit, std::int64_t merge_ns);
};

// A flash written to an eye: the light came on no earlier than from_ns (its
// deadline, or the write if that came first, and never before the write of
// the edge before it ended), and written_ns is the clock read after the
// write.
struct written_flash {
    std::int64_t from_ns;
    std::int64_t written_ns;
};

// One flash's outcome.
struct flash_match {
    std::int64_t written_ns; // NO_TIME: seen, and never written
    std::int64_t seen_ns;    // NO_TIME: written, and never seen
    bool operator==(const flash_match&) const = default;
};

// Matches the seen flashes of one eye to its written ones (both in time
// order) by the rule above; each written flash is answered at most once, and
// a seen flash that answers none was not written. Gives every flash's
// outcome, written flashes in their order, each seen flash that answers none
// where it comes among them.
std::vector<flash_match> match_flashes(std::span<const written_flash> written,
                                       std::span<const std::int64_t> seen);

// What a sensor says of a run, or of a session.
struct sensor_figures {
    std::uint64_t written = 0; // flashes written to the eyes it watches
    std::uint64_t seen = 0;    // flashes it saw
    std::uint64_t matched = 0; // written and seen
    std::uint64_t missed() const { return written - matched; }
    std::uint64_t unwritten() const { return seen - matched; }
    // From the write to the light seen, of the matched flashes (nearest rank).
    std::int64_t latency_median_ns = NO_TIME;
    std::int64_t latency_p99_ns = NO_TIME;
    // As seen: the periods from the first flash to the last on each line (the
    // span over the median interval, made whole), and their span, of the
    // flashes seen that answer a write.
    std::uint64_t seen_intervals = 0;
    std::int64_t seen_span_ns = 0;
    double seen_hz() const;       // flashes per second as seen; 0 with fewer than two
    std::uint64_t edges_lost = 0; // read, and no room for them: the figures miss them
};

// Counts the outcomes of one line into figures, and each matched flash's
// latency into latencies.
void count_matches(std::span<const flash_match> matches, sensor_figures& figures,
                   std::vector<std::int64_t>& latencies);

// The median and the 99th percentile (nearest rank) of latencies, which it
// sorts; NO_TIME for none.
void latency_figures(std::vector<std::int64_t>& latencies, sensor_figures& figures);

// Flashes per second from intervals flash-to-flash over span_ns; 0 without.
double rate_hz(std::uint64_t intervals, std::int64_t span_ns);

} // namespace delivery
