// A light sensor's flashes matched to the written ones.
#include "match.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace delivery;

constexpr std::int64_t US = 1000;
constexpr std::int64_t MS = 1'000'000;

// The flashes a finder finds in edges (time, lit), with merge_ns.
std::vector<std::int64_t> flashes(const std::vector<std::pair<std::int64_t, bool>>& edges,
                                  std::int64_t merge_ns) {
    flash_finder finder;
    std::vector<std::int64_t> found;
    for (const auto& [at, lit] : edges) {
        if (finder.take(at, lit, merge_ns)) {
            found.push_back(at);
        }
    }
    return found;
}

// Flashes written at their deadlines.
std::vector<written_flash> on_time(const std::vector<std::int64_t>& times) {
    std::vector<written_flash> flashes;
    for (std::int64_t t : times) {
        flashes.push_back({t, t});
    }
    return flashes;
}

TEST(Flashes, ADarkShorterThanTheMergeGoesOnWithTheFlash) {
    // Two lit times filled with 1 ms PWM (lit 300 µs of each period), 25 ms apart.
    std::vector<std::pair<std::int64_t, bool>> edges;
    for (std::int64_t start : {0 * MS, 25 * MS}) {
        for (std::int64_t p = 0; p < 12; ++p) {
            edges.emplace_back(start + p * MS, true);
            edges.emplace_back(start + p * MS + 300 * US, false);
        }
    }
    EXPECT_EQ(flashes(edges, 1 * MS), (std::vector<std::int64_t>{0, 25 * MS}));
    EXPECT_EQ(flashes(edges, 0).size(), 24u); // every PWM period, without the merge
    // A comparator's chatter: off for 20 µs within a flash.
    EXPECT_EQ(flashes({{0, true},
                       {5 * MS, false},
                       {5 * MS + 20 * US, true},
                       {6 * MS, false},
                       {30 * MS, true}},
                      DEBOUNCE_NS),
              (std::vector<std::int64_t>{0, 30 * MS}));
    // The same state again is no edge.
    EXPECT_EQ(flashes({{0, true}, {1 * MS, true}, {2 * MS, false}, {3 * MS, false}}, 0),
              (std::vector<std::int64_t>{0}));
}

TEST(Matching, EachSeenFlashAnswersTheLatestWriteBeforeIt) {
    const std::int64_t N = NO_TIME;
    const struct {
        const char* what;
        std::vector<std::int64_t> written;
        std::vector<std::int64_t> seen;
        std::vector<flash_match> outcome;
    } cases[] = {
        {"each seen 300 µs after its write",
         {0, 25 * MS, 50 * MS},
         {300 * US, 25 * MS + 300 * US, 50 * MS + 300 * US},
         {{0, 300 * US}, {25 * MS, 25 * MS + 300 * US}, {50 * MS, 50 * MS + 300 * US}}},
        {"one missed",
         {0, 25 * MS, 50 * MS},
         {300 * US, 50 * MS + 300 * US},
         {{0, 300 * US}, {25 * MS, N}, {50 * MS, 50 * MS + 300 * US}}},
        {"a flicker in the dark, seen and not written",
         {0, 25 * MS},
         {300 * US, 12 * MS, 25 * MS + 300 * US},
         {{0, 300 * US}, {N, 12 * MS}, {25 * MS, 25 * MS + 300 * US}}},
        {"seen while the write is under way: before the clock is read after it",
         {1 * MS, 26 * MS},
         {1 * MS - 40 * US, 26 * MS - 100 * US},
         {{1 * MS, 1 * MS - 40 * US}, {26 * MS, 26 * MS - 100 * US}}},
        {"too early for its write: it answers none",
         {1 * MS},
         {1 * MS - 150 * US},
         {{N, 1 * MS - 150 * US}, {1 * MS, N}}},
        {"too long after the write", {0}, {LATEST_NS + 1}, {{0, N}, {N, LATEST_NS + 1}}},
        {"two seen for one write: the second was not written",
         {0, 100 * MS},
         {300 * US, 2 * MS, 100 * MS + 300 * US},
         {{0, 300 * US}, {N, 2 * MS}, {100 * MS, 100 * MS + 300 * US}}},
        {"nothing seen", {0, 25 * MS}, {}, {{0, N}, {25 * MS, N}}},
        {"nothing written", {}, {5 * MS}, {{N, 5 * MS}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_flashes(on_time(c.written), c.seen), c.outcome) << c.what;
    }
    // Held up between the write and the clock read after it: the light came
    // on from the deadline, before the time written.
    const written_flash late[] = {{1 * MS, 2 * MS}, {26 * MS, 26 * MS}};
    const std::int64_t seen[] = {1 * MS + 300 * US, 26 * MS + 300 * US};
    EXPECT_EQ(match_flashes(late, seen), (std::vector<flash_match>{{2 * MS, 1 * MS + 300 * US},
                                                                   {26 * MS, 26 * MS + 300 * US}}));
}

TEST(Matching, FiguresOfTheOutcomes) {
    std::vector<std::int64_t> written;
    std::vector<std::int64_t> seen;
    // 200 flashes at 40 Hz; every hundredth missed; latencies 300 µs + i % 100 µs.
    for (std::int64_t i = 0; i < 200; ++i) {
        written.push_back(i * 25 * MS);
        if ((i + 1) % 100 != 0) {
            seen.push_back(i * 25 * MS + 300 * US + (i % 100) * US);
        }
    }
    seen.push_back(199 * 25 * MS + 10 * MS); // after the last write, which was missed: answers it
    sensor_figures figures;
    std::vector<std::int64_t> latencies;
    count_matches(match_flashes(on_time(written), seen), figures, latencies);
    EXPECT_EQ(figures.written, 200u);
    EXPECT_EQ(figures.seen, 199u);
    EXPECT_EQ(figures.matched, 199u);
    EXPECT_EQ(figures.missed(), 1u);
    EXPECT_EQ(figures.unwritten(), 0u);
    latency_figures(latencies, figures);
    EXPECT_EQ(figures.latency_median_ns, 300 * US + 49 * US);
    EXPECT_EQ(figures.latency_p99_ns, 300 * US + 98 * US);
    // 199 periods from the first seen (300 µs) to the last: the missed flash
    // leaves no gap in the count.
    EXPECT_EQ(figures.seen_intervals, 199u);
    EXPECT_NEAR(figures.seen_hz(), 199e9 / (199.0 * 25 * MS + 10 * MS - 300 * US), 1e-9);

    // A flicker seen after the last flash is no flash: the rate stays.
    seen.push_back(199 * 25 * MS + 20 * MS);
    sensor_figures flickered;
    std::vector<std::int64_t> more;
    count_matches(match_flashes(on_time(written), seen), flickered, more);
    EXPECT_EQ(flickered.unwritten(), 1u);
    EXPECT_EQ(flickered.seen_hz(), figures.seen_hz());

    sensor_figures none;
    std::vector<std::int64_t> no_latencies;
    latency_figures(no_latencies, none);
    EXPECT_EQ(none.latency_median_ns, NO_TIME);
    EXPECT_EQ(none.seen_hz(), 0);
    EXPECT_EQ(rate_hz(0, 5), 0);
    EXPECT_EQ(rate_hz(40, 1'000'000'000), 40);
}

TEST(Matching, NearestRank) {
    const struct {
        std::vector<std::int64_t> latencies;
        std::int64_t median;
        std::int64_t p99;
    } cases[] = {
        {{7}, 7, 7},
        {{4, 1, 3, 2}, 2, 4},
        {{5, 1, 2, 3, 4}, 3, 5},
    };
    for (auto c : cases) {
        sensor_figures f;
        latency_figures(c.latencies, f);
        EXPECT_EQ(f.latency_median_ns, c.median);
        EXPECT_EQ(f.latency_p99_ns, c.p99);
    }
    std::vector<std::int64_t> hundred;
    for (std::int64_t i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    sensor_figures f;
    latency_figures(hundred, f);
    EXPECT_EQ(f.latency_median_ns, 50);
    EXPECT_EQ(f.latency_p99_ns, 99);
}

} // namespace
