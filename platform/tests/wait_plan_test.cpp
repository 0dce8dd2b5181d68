/*
 * Checks the wait planner's arithmetic on made-up times, without reading a clock or sleeping.
 * Tables of cases cover the next deadline, the spin margin and its budget, and a loop of chained
 * waits looks for drift. Each margin case feeds its delays through note_wake into a fresh
 * wake_history before it asks spin_margin, so no case sees another's samples.
 */
#include "wait_plan.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::int64_t US = NS_PER_US;
constexpr std::int64_t MS = NS_PER_MS;

TEST(WaitChain, AWaitSoonAfterTheLastDeadlineCountsFromIt) {
    struct row {
        const char* what;
        wait_chain chain;
        std::int64_t now;
        std::int64_t deadline;
    };
    // The window's end is outside it: a wait that begins 1 ns short of 1 ms after this deadline
    // still counts from it, one that begins a full 1 ms after counts from its own start.
    const std::int64_t last = 10'000 * MS;
    const row rows[] = {
        {"first wait", {0, false}, 5 * MS, 5 * MS + 25 * MS},
        {"right after", {last, true}, last + 3 * US, last + 25 * MS},
        {"just inside the window", {last, true}, last + MS - 1, last + 25 * MS},
        {"at the window's end", {last, true}, last + MS, last + MS + 25 * MS},
        {"after a stall", {last, true}, last + 40 * MS, last + 65 * MS},
        {"after typing", {last, false}, last + 3 * US, last + 3 * US + 25 * MS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(next_deadline(r.chain, r.now, 25 * MS), r.deadline);
    }
}

TEST(WaitChain, ChainedWaitsNeverDrift) {
    // Each wait begins 7 us after the last deadline (the port writes): the
    // hundredth deadline still lies exactly 100 waits after the first start.
    wait_chain chain;
    const std::int64_t start = 123 * MS;
    std::int64_t now = start;
    for (int i = 0; i < 100; ++i) {
        // The first pass finds the chain closed and counts from start; the 99 later ones fall
        // inside the 1 ms window. Counted from now, they would add 99 x 7 us = 693 us.
        chain = {next_deadline(chain, now, 62 * MS), true};
        now = chain.deadline_ns + 7 * US;
    }
    EXPECT_EQ(chain.deadline_ns, start + 100 * 62 * MS);
}

TEST(SpinMargin, FollowsTheWakeUpDelaysWithinTheBudget) {
    struct row {
        const char* what;
        std::vector<std::int64_t> delays; // the latest last
        std::int64_t length;
        std::int64_t margin;
    };
    const std::vector<std::int64_t> fast(WAKE_SAMPLES, 50 * US);
    std::vector<std::int64_t> stall = fast;
    stall[5] = 3 * MS;
    std::vector<std::int64_t> stall_forgotten = stall;
    // These 251 samples wrap round and overwrite slots 0 to 250, the stall in slot 5 among them.
    // Slots 251 to 255 still hold 50 us, so the margin is 65 us, not 55.
    stall_forgotten.insert(stall_forgotten.end(), WAKE_SAMPLES - 5, 40 * US);
    std::vector<std::int64_t> spread;
    for (int i = 0; i < WAKE_SAMPLES; ++i) {
        spread.push_back((i % 64 + 1) * 2 * US); // 2 to 128 us
    }
    const row rows[] = {
        {"before any wake-up: the guess", {}, 25 * MS, WAKE_GUESS_NS + MARGIN_HEADROOM_NS},
        {"the guess within a short wait's budget", {}, 1 * MS, 100 * US},
        {"steady 50 us", fast, 25 * MS, 50 * US + MARGIN_HEADROOM_NS},
        {"a stall: the budget", stall, 25 * MS, 200 * US},
        {"a stall within a long wait's budget", stall, 500 * MS, MARGIN_MAX_NS},
        {"a stall forgotten", stall_forgotten, 25 * MS, 50 * US + MARGIN_HEADROOM_NS},
        {"the largest of the spread", spread, 25 * MS, 128 * US + MARGIN_HEADROOM_NS},
        {"early wakes count as none", std::vector<std::int64_t>(WAKE_SAMPLES, -40 * US), 25 * MS,
         MARGIN_MIN_NS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        wake_history history;
        for (std::int64_t delay : r.delays) {
            note_wake(history, delay);
        }
        EXPECT_EQ(spin_margin(history, r.length), r.margin);
    }
}

TEST(SpinMargin, TheBudgetIsASmallShareOfTheWait) {
    struct row {
        std::int64_t length;
        std::int64_t budget;
    };
    // At 12 ms the 125th part is 96 us, so the 100 us for short waits holds; at 20 ms it is 160
    // us, and from 25 ms on the 200 us cap is reached.
    const row rows[] = {{1 * MS, 100 * US},   {5 * MS, 100 * US},  {12 * MS, 100 * US},
                        {20 * MS, 160 * US},  {25 * MS, 200 * US}, {62 * MS, 200 * US},
                        {128 * MS, 200 * US}, {500 * MS, 200 * US}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(margin_budget(r.length), r.budget);
    }
}

} // namespace
