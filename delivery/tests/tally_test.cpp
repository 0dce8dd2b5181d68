// The lateness of a run's edges, counted edge by edge, and a session's sum.
#include "tally.h"

#include <gtest/gtest.h>

namespace {

using namespace delivery;

// Each bin with a limit includes it: 10 000 ns is still UP_TO_10US, 10 001 ns is in the next bin.
// An early edge counts in the first bin, however early it is.
TEST(Tally, EachEdgeFallsInTheFirstBinItFits) {
    const struct {
        std::int64_t late_ns;
        lateness_bin bin;
    } cases[] = {
        {-2'000'000, UP_TO_10US}, // early
        {0, UP_TO_10US},          {10'000, UP_TO_10US},      {10'001, UP_TO_100US},
        {100'000, UP_TO_100US},   {100'001, UP_TO_1MS},      {1'000'000, UP_TO_1MS},
        {1'000'001, OVER_1MS},    {3'000'000'000, OVER_1MS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bin_of(c.late_ns), c.bin) << c.late_ns;
    }
}

TEST(Tally, CountsTheWorstEdgeAndWhenItWasDue) {
    edge_tally t;
    const std::int64_t edges[][2] = {
        {1'000'000, 1'000'500}, // 0.5 µs
        {2'000'000, 2'150'000}, // 150 µs
        {3'000'000, 4'400'000}, // 1.4 ms
        {4'000'000, 4'400'000}, // 400 µs
        {5'000'000, 4'999'000}, // early
        {6'000'000, 7'400'000}, // 1.4 ms again: the first stays the worst
    };
    for (const auto& e : edges) {
        count_edge(t, e[0], e[1]);
    }
    EXPECT_EQ(t.written, 6u);
    EXPECT_EQ(t.bins[UP_TO_10US], 2u);
    EXPECT_EQ(t.bins[UP_TO_100US], 0u);
    EXPECT_EQ(t.bins[UP_TO_1MS], 2u);
    EXPECT_EQ(t.bins[OVER_1MS], 2u);
    EXPECT_EQ(t.worst_late_ns, 1'400'000);
    // A tie does not replace the worst: the edge due at 6 ms is 1.4 ms late too, and the one due
    // at 3 ms stays.
    EXPECT_EQ(t.worst_planned_ns, 3'000'000);
    EXPECT_EQ(t.first_planned_ns, 1'000'000);
    EXPECT_EQ(t.first_written_ns, 1'000'500);
    EXPECT_EQ(t.last_planned_ns, 6'000'000);
    EXPECT_EQ(t.last_written_ns, 7'400'000);
    // 150 µs, 400 µs and twice 1.4 ms lie above 10 µs. The bin up to 100 µs is empty, so LATE_NS
    // gives 4 as well; above 1 ms only the last two are left.
    EXPECT_EQ(late_over(t, 10'000), 4u);
    EXPECT_EQ(late_over(t, LATE_NS), 4u);
    EXPECT_EQ(late_over(t, 1'000'000), 2u);
}

TEST(Tally, ASessionSumsItsRuns) {
    edge_tally first;
    count_edge(first, 0, 50'000);
    count_edge(first, 1'000, 2'000);
    first.swallowed = 3;
    // A run without a written edge still adds what was swallowed, but must leave the session's
    // first, last and worst edges as they are.
    edge_tally empty;
    empty.swallowed = 1;
    edge_tally second;
    count_edge(second, 5'000'000, 5'050'000); // as late as the first's worst: not the worst
    count_edge(second, 6'000'000, 6'000'000);
    second.unrecorded = 2;

    edge_tally session;
    // Added in order of time, so the session's first edge comes from the first run and its last
    // from the second.
    for (const edge_tally* t : {&first, &empty, &second}) {
        add_tally(session, *t);
    }
    EXPECT_EQ(session.written, 4u);
    EXPECT_EQ(session.swallowed, 4u);
    EXPECT_EQ(session.unrecorded, 2u);
    EXPECT_EQ(session.bins[UP_TO_10US], 2u);
    EXPECT_EQ(session.bins[UP_TO_100US], 2u);
    EXPECT_EQ(session.worst_late_ns, 50'000);
    EXPECT_EQ(session.worst_planned_ns, 0);
    EXPECT_EQ(session.first_planned_ns, 0);
    EXPECT_EQ(session.last_written_ns, 6'000'000);
}

} // namespace
