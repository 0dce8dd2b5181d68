/*
 * Counts a tally's edges beyond a lateness from its bins alone, and folds a run's tally into a
 * running sum, which relies on runs being added in time order.
 */
#include "tally.h"

namespace delivery {

std::uint64_t late_over(const edge_tally& t, std::int64_t over_ns) {
    // Bin k holds the edges late by more than the top of bin k - 1.
    std::uint64_t count = 0;
    for (std::size_t bin = 1; bin < LATENESS_BINS; ++bin) {
        // With over_ns 100'000, bins 2 and 3 count and bin 1, which starts above 10'000, does not.
        if (BIN_TOPS_NS[bin - 1] >= over_ns) {
            count += t.bins[bin];
        }
    }
    return count;
}

void add_tally(edge_tally& into, const edge_tally& later) {
    into.swallowed += later.swallowed;
    into.unrecorded += later.unrecorded;
    for (std::size_t bin = 0; bin < LATENESS_BINS; ++bin) {
        into.bins[bin] += later.bins[bin];
    }
    // A run whose edges were all swallowed has only NO_TIME for its times, which must not replace
    // the sum's last edge.
    if (later.written == 0) {
        return;
    }
    if (into.written == 0) {
        into.first_planned_ns = later.first_planned_ns;
        into.first_written_ns = later.first_written_ns;
    }
    into.written += later.written;
    if (later.worst_late_ns > into.worst_late_ns) {
        into.worst_late_ns = later.worst_late_ns;
        into.worst_planned_ns = later.worst_planned_ns;
    }
    into.last_planned_ns = later.last_planned_ns;
    into.last_written_ns = later.last_written_ns;
}

} // namespace delivery
