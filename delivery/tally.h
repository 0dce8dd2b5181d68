// How late the edges of one run came, counted as they are written. The
// flashing thread counts each edge right after its port write: a few integer
// operations, no allocation, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace delivery {

// No time at all: a figure that nothing has given yet.
constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();

// Each edge falls in the first bin it fits: late by at most 10 µs (an early
// edge too), by at most 100 µs, by at most 1 ms, or by more.
enum lateness_bin : std::uint8_t { UP_TO_10US, UP_TO_100US, UP_TO_1MS, OVER_1MS };
constexpr std::size_t LATENESS_BINS = 4;
constexpr std::int64_t BIN_TOPS_NS[LATENESS_BINS - 1] = {10'000, 100'000, 1'000'000};

// "Late" in the end line: over this.
constexpr std::int64_t LATE_NS = 100'000;

struct edge_tally {
    std::uint64_t written = 0;
    std::uint64_t swallowed = 0;  // planned, and never written: a stall took their time
    std::uint64_t unrecorded = 0; // written, but no room for them in the edge list
    std::uint64_t bins[LATENESS_BINS]{};
    std::int64_t worst_late_ns = NO_TIME; // the latest edge: how late, and its deadline
    std::int64_t worst_planned_ns = NO_TIME;
    std::int64_t first_planned_ns = NO_TIME; // the first edge and the last
    std::int64_t first_written_ns = NO_TIME;
    std::int64_t last_planned_ns = NO_TIME;
    std::int64_t last_written_ns = NO_TIME;
};

inline lateness_bin bin_of(std::int64_t late_ns) {
    if (late_ns <= BIN_TOPS_NS[0]) {
        return UP_TO_10US;
    }
    if (late_ns <= BIN_TOPS_NS[1]) {
        return UP_TO_100US;
    }
    return late_ns <= BIN_TOPS_NS[2] ? UP_TO_1MS : OVER_1MS;
}

// One edge, planned for planned_ns and written by written_ns (the clock read
// right after the write).
inline void count_edge(edge_tally& t, std::int64_t planned_ns, std::int64_t written_ns) {
    const std::int64_t late = written_ns - planned_ns;
    ++t.bins[bin_of(late)];
    if (t.written++ == 0) {
        t.first_planned_ns = planned_ns;
        t.first_written_ns = written_ns;
    }
    if (late > t.worst_late_ns) {
        t.worst_late_ns = late;
        t.worst_planned_ns = planned_ns;
    }
    t.last_planned_ns = planned_ns;
    t.last_written_ns = written_ns;
}

// The edges late by more than over_ns (a bin's top: 10 µs, 100 µs or 1 ms).
std::uint64_t late_over(const edge_tally& t, std::int64_t over_ns);

// A later run's tally added to the tally of the runs before it: the counts
// summed, the worst kept (the earlier of equals), the first edge of the
// earlier, the last of the later.
void add_tally(edge_tally& into, const edge_tally& later);

} // namespace delivery
