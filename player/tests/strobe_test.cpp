/*
 * Checks the timing at the bottom of the player: how a frequency becomes a whole-millisecond
 * half-period, which frequencies count as multiples of a tenth, and what a strobe run writes to
 * the port. Strobe runs go through simulate, which gives back the result, the console, the timed
 * port writes and the virtual end time. A run is made of whole cycles of two half-periods, and the
 * number of cycles and the end time follow from that. A key is read once per cycle, so Esc takes
 * effect only at a cycle's end.
 */
#include "flash_run.h"
#include "menu.h"
#include "platform.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

using player::half_period;

TEST(HalfPeriod, WholeMillisecondsAndTheFrequencyProduced) {
    struct row {
        float hz;
        int delay;
        float actual;
    };
    // The half-period is 500 / hz with the fraction cut off, and the frequency produced is worked
    // back from it: 15 Hz gives 33.3, so 33 ms, and 1000 / 66 = 15.1515 Hz.
    const row rows[] = {
        {15, 33, 1000.0f / 66},
        {8, 62, 1000.0f / 124},
        {6, 83, 1000.0f / 166},
        {20, 25, 20},
        {12.3f, 40, 12.5f},
        {0.1f, 4999, 1000.0f / 9998},
        {500, 1, 500},
        {3.9f, 128, 3.90625f},
        {9.9f, 50, 10},
        {2.000002f, 249, 1000.0f / 498},
        {20.00004f, 24, 1000.0f / 48},
        {0.01f, -15536, 1000.0f / -31072}, // 50000 ms keeps only its low 16 bits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hz);
        auto t = half_period(r.hz);
        EXPECT_EQ(t.delay_ms, r.delay);
        // Exact equality holds because the expected values are the same single-precision
        // divisions.
        EXPECT_EQ(t.actual_hz, r.actual);
    }
}

TEST(HalfPeriod, PrintedAsTheDialogueShowsThem) {
    char text[32];
    // 3.9 Hz produces exactly 3.90625, a tie at the fourth decimal, which printf rounds to the
    // even digit: 3.9062, not 3.9063.
    const std::pair<float, const char*> rows[] = {
        {15, "15.1515"}, {8, "8.0645"}, {6, "6.0241"}, {0.1f, "0.1000"}, {3.9f, "3.9062"}};
    for (auto [hz, shown] : rows) {
        std::snprintf(text, sizeof text, "%2.4f", static_cast<double>(half_period(hz).actual_hz));
        EXPECT_STREQ(text, shown);
    }
}

// At 600 Hz the half-period of 0.83 ms is cut to 0, and 0 Hz must give 0 as well instead of
// failing on the division. Negative values are cut towards zero: -62.5 becomes -62.
TEST(HalfPeriod, DoesNotFaultOutsideItsRange) {
    EXPECT_EQ(half_period(600).delay_ms, 0);
    EXPECT_EQ(half_period(0).delay_ms, 0);
    EXPECT_EQ(half_period(-8).delay_ms, -62);
}

TEST(ResolutionOk, MultiplesOfATenth) {
    for (float hz : {0.7f, 1.3f, 9.9f, 12.3f, 0.1f, 20.0f, 500.0f, 3276.7f, -2.5f}) {
        EXPECT_TRUE(player::resolution_ok(hz)) << hz;
    }
    // There is no tolerance: the very next float above 12.3 is refused, and so are infinity and
    // NaN.
    for (float hz : {0.05f, 7.77f, 12.34f, 0.11f, std::nextafter(12.3f, 13.0f), INFINITY, NAN}) {
        EXPECT_FALSE(player::resolution_ok(hz)) << hz;
    }
}

TEST(ResolutionOk, EveryTenthUpTo500PassesAndItsNeighboursFail) {
    // k counts tenths: 123 gives the text "12.3". Going through text, not k / 10.0f, checks the
    // value that typed input would give.
    for (int k = 1; k <= 5000; ++k) {
        // The float nearest to k/10, from the decimal text as the user types it.
        float hz =
            std::strtof((std::to_string(k / 10) + "." + std::to_string(k % 10)).c_str(), nullptr);
        ASSERT_TRUE(player::resolution_ok(hz)) << k;
        ASSERT_FALSE(player::resolution_ok(std::nextafter(hz, 1000.0f))) << k;
        ASSERT_FALSE(player::resolution_ok(std::nextafter(hz, 0.0f))) << k;
    }
}

TEST(Strobe, CyclesOfWholeHalfPeriods) {
    struct row {
        float hz;
        float seconds;
        unsigned cycles;
        unsigned delay;
    };
    // Cycles are added until the time is reached, so the last one may run over: 8 Hz for 1 s needs
    // 9 cycles of 124 ms, and 1 Hz for half a second still gets its full cycle.
    const row rows[] = {
        {8, 1, 9, 62},       {20, 1, 20, 25},   {1, 0.5f, 1, 500},
        {3.9f, 1, 4, 128},   {6, 10, 61, 83},   {15, 1.7143f, 26, 33},
        {10, 0.099f, 1, 50}, {10, 0.1f, 2, 50}, // 0.1f is a little above 0.1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hz);
        auto run = simulate([&] { return player::strobe(r.hz, r.seconds, 'S'); });
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.writes.size(), 3u * r.cycles); // one write on, two off
        // Two half-periods a cycle, in microseconds: 2000 * 62 * 9 = 1 116 000 for the first row.
        EXPECT_EQ(run.end_us, 2000ull * r.delay * r.cycles);
    }
}

TEST(Strobe, HeadingLines) {
    struct row {
        float hz;
        float seconds;
        char style;
        const char* heading;
    };
    // Either case of the letter will do. An unknown style leaves the line without its words and
    // without a line end.
    const row rows[] = {
        {8, 1, 'A', "08.0645Hz brain pulse [1.0000s]  (alternatingly)\n"},
        {10, 1, 's', "10.0000Hz brain pulse [1.0000s]  (simultaneously)\n"},
        {9.9f, 1, 'a', "10.0000Hz brain pulse [1.0000s]  (alternatingly)\n"},
        {3.9f, 2.5f, 'S', "03.9062Hz brain pulse [2.5000s]  (simultaneously)\n"},
        {15, 0.6667f, 'x', "15.1515Hz brain pulse [0.6667s]  "},
    };
    for (const row& r : rows) {
        auto run = simulate([&] { return player::strobe(r.hz, r.seconds, r.style); });
        EXPECT_EQ(run.console, r.heading);
    }
}

TEST(Strobe, NothingFlashesWithoutTimeOrStyle) {
    for (float seconds : {0.0f, -5.0f, -32768.0f}) {
        auto run = simulate([&] { return player::strobe(8, seconds, 'S'); });
        // 1 means that the run was not aborted, even when it flashed nothing.
        EXPECT_EQ(run.result, 1);
        EXPECT_TRUE(run.writes.empty());
        EXPECT_EQ(run.console, "08.0645Hz brain pulse [" +
                                   std::string(seconds == 0    ? "0.0000"
                                               : seconds == -5 ? "-5.0000"
                                                               : "-32768.0000") +
                                   "s]  (simultaneously)\n");
    }
    auto run = simulate([] { return player::strobe(8, 10, 'x'); });
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(run.writes.empty());
    // An unknown style returns at once; it does not wait out the 10 s in the dark.
    EXPECT_EQ(run.end_us, 0u);
}

using write_list = std::vector<std::tuple<std::uint64_t, int, int>>;

// Turns port records into plain tuples of time, port and value, in the order written, so that
// whole sequences compare with ==. The order of writes at the same microsecond is thus checked
// too.
write_list listed(const std::vector<sim::port_record>& writes) {
    write_list out;
    for (const auto& w : writes) {
        out.emplace_back(w.at_us, w.port, w.value);
    }
    return out;
}

TEST(Strobe, WriteSequencesForEachStyleAndLayout) {
    // split has the eyes on two ports, so lighting both takes two writes. shared has them on two
    // bits of one port, so both are lit by a single write of 0x02 | 0x08 = 0x0A.
    const channel_pair split{{0x37A, 0x01}, {0x378, 0x40}};
    const channel_pair shared{{0x378, 0x02}, {0x378, 0x08}};
    struct row {
        const char* name;
        channel_pair pair;
        char style;
        write_list cycle; // the first cycle, at 20 Hz (25 ms)
    };
    const row rows[] = {
        {"default, alternating",
         DEFAULT_PAIR,
         'A',
         {{0, 0x378, 0xFF}, {25000, 0x378, 0}, {25000, 0x378, 0xFF}, {50000, 0x378, 0}}},
        {"default, simultaneous",
         DEFAULT_PAIR,
         'S',
         {{0, 0x378, 0xFF}, {25000, 0x378, 0}, {25000, 0x378, 0}}},
        {"split, alternating",
         split,
         'A',
         {{0, 0x37A, 1}, {25000, 0x37A, 0}, {25000, 0x378, 0x40}, {50000, 0x378, 0}}},
        {"split, simultaneous",
         split,
         'S',
         {{0, 0x378, 0x40}, {0, 0x37A, 1}, {25000, 0x378, 0}, {25000, 0x37A, 0}}},
        {"shared, simultaneous",
         shared,
         's',
         {{0, 0x378, 0x0A}, {25000, 0x378, 0}, {25000, 0x378, 0}}},
        {"shared, alternating",
         shared,
         'a',
         {{0, 0x378, 2}, {25000, 0x378, 0}, {25000, 0x378, 8}, {50000, 0x378, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // At 50 ms a cycle, 0.04 s is reached within the first cycle and 0.09 s within the second,
        // so the runs have exactly one and two cycles.
        auto run = simulate([&] { return player::strobe(20, 0.04f, r.style); }, {}, r.pair);
        EXPECT_EQ(listed(run.writes), r.cycle);
        auto two = simulate([&] { return player::strobe(20, 0.09f, r.style); }, {}, r.pair);
        ASSERT_EQ(two.writes.size(), 2 * r.cycle.size());
        for (std::size_t i = 0; i < r.cycle.size(); ++i) { // the next cycle repeats it 50 ms on
            auto [t, port, value] = r.cycle[i];
            EXPECT_EQ(listed(two.writes)[r.cycle.size() + i],
                      std::make_tuple(t + 50000, port, value));
        }
    }
}

TEST(Strobe, EscEndsTheRunAfterTheCycleItCameIn) {
    // 8 Hz: a cycle of 124 ms. Esc at 0.2 s is seen after the second cycle.
    auto run = simulate([] { return player::strobe(8, 10, 'A'); }, {sim::key_at(0.2, 27)});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.end_us, 248000u);
    // Two alternating cycles of four writes each: the cycle Esc came in is finished, not cut.
    EXPECT_EQ(run.writes.size(), 8u);
    EXPECT_EQ(run.writes.back().value, 0); // dark
}

TEST(Strobe, OtherKeysAreConsumedAndIgnored) {
    // An arrow key comes as 0 and 72; a letter as itself. None aborts.
    auto run = simulate([] { return player::strobe(20, 1, 'S'); },
                        {sim::key_at(0.1, 0), sim::key_at(0.1, 72), sim::key_at(0.3, 'x')});
    EXPECT_EQ(run.result, 1);
    // All 20 cycles of three writes: the keys neither end the run nor shorten it.
    EXPECT_EQ(run.writes.size(), 60u);
    // The keys must be taken out of the queue, or the menu would read them later as typed input.
    EXPECT_FALSE(key_waiting());
}

TEST(Strobe, EscAfterOtherKeysStillAborts) {
    // Key codes are read one per cycle: 0, 75, then Esc in the third.
    auto run = simulate([] { return player::strobe(20, 1, 'S'); },
                        {sim::key_at(0, 0), sim::key_at(0, 75), sim::key_at(0, 27)});
    EXPECT_EQ(run.result, 0);
    // Three cycles of 50 ms: each key waiting ahead of Esc delays the stop by one cycle.
    EXPECT_EQ(run.end_us, 150000u);
}

} // namespace
