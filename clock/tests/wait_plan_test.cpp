/*
 * Checks the arithmetic of a wait on plain numbers, with no clock read and no sleep, so that each
 * expected time is exact and repeatable. The cases follow a wait's own order: next_deadline fixes
 * where it ends, next_wake splits the sleep before the spin by the lead that steps_lead gives, and
 * spin_margin sizes the spin from the delays that note_wake has gathered in a wake_history. The
 * tests share no state: each builds its own chain or history, so they can run in any order.
 */
#include "wait_plan.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::int64_t US = NS_PER_US;
constexpr std::int64_t MS = NS_PER_MS;

// Less than 1 ms past the deadline of an open chain, the next deadline is last + length, which
// absorbs the time spent between the waits. From 1 ms on, or with the chain closed, it is now +
// length. So with 25 ms a start 3 us late still ends at last + 25 ms, and one 40 ms late at last +
// 65 ms.
TEST(WaitChain, AWaitSoonAfterTheLastDeadlineCountsFromIt) {
    struct row {
        const char* what;
        wait_chain chain;
        std::int64_t now;
        std::int64_t deadline;
    };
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
    // Were each wait counted from its own start, 99 of the hundred would add 7 us, 693 us in the
    // end. The 7 us must stay inside the 1 ms window for the chain to hold.
    for (int i = 0; i < 100; ++i) {
        chain = {next_deadline(chain, now, 62 * MS), true};
        now = chain.deadline_ns + 7 * US;
    }
    EXPECT_EQ(chain.deadline_ns, start + 100 * 62 * MS);
}

TEST(WaitSteps, ALongSleepThenStepsEndingWhereTheSpinBegins) {
    struct row {
        const char* what;
        std::int64_t now;
        std::int64_t wake;
    };
    const std::int64_t spin_from = 5'000 * MS;
    const std::int64_t lead = STEPS_LEAD_NS;
    // The grid is laid backwards from spin_from, so a late wake shortens the next sleep instead of
    // shifting the later ones. A point already reached gives the one after it. The 250 us row
    // holds only while 2 * STEP_NS < 250 us <= 3 * STEP_NS.
    const row rows[] = {
        {"far ahead: the long sleep", spin_from - 25 * MS, spin_from - lead},
        {"just before the steps", spin_from - lead - 1, spin_from - lead},
        {"where the steps begin", spin_from - lead, spin_from - lead + STEP_NS},
        {"a late wake lands on the grid", spin_from - lead + 37 * US, spin_from - lead + STEP_NS},
        {"inside a step", spin_from - 250 * US, spin_from - 2 * STEP_NS},
        {"on a grid point", spin_from - 2 * STEP_NS, spin_from - STEP_NS},
        {"the last step", spin_from - STEP_NS + 1, spin_from},
        {"almost there", spin_from - 1, spin_from},
        {"there", spin_from, spin_from},
        {"past it", spin_from + 3 * US, spin_from},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(next_wake(r.now, spin_from, lead), r.wake);
    }
}

TEST(WaitSteps, OnlyUnderRealTimeScheduling) {
    // Under the normal scheduler a wait sleeps once, right to the spin.
    const std::int64_t spin_from = 5'000 * MS;
    EXPECT_EQ(steps_lead(25 * MS, false), 0);
    for (std::int64_t now : {spin_from - 500 * MS, spin_from - 25 * MS, spin_from - 300 * US}) {
        EXPECT_EQ(next_wake(now, spin_from, steps_lead(25 * MS, false)), spin_from);
    }
    // The lead is an eighth of the wait, at most STEPS_LEAD_NS: 1 ms gives 125 us and 800 us gives
    // 100 us. An eighth of 500 us is 62.5 us, less than a step, so the lead drops to 0.
    EXPECT_EQ(steps_lead(25 * MS, true), STEPS_LEAD_NS);
    EXPECT_EQ(steps_lead(1 * MS, true), 125 * US);
    EXPECT_EQ(steps_lead(800 * US, true), 100 * US);
    EXPECT_EQ(steps_lead(500 * US, true), 0); // too short for a step
}

TEST(WaitSteps, EverySleepIsAtMostAStepOnceTheStepsBegin) {
    // Walking a wait with wake-ups that come late by a varying amount: after
    // the long sleep no sleep is longer than a step, the last ends exactly at
    // the spin, and the steps take no more than an eighth of the wait.
    for (std::int64_t length : {1 * MS, 25 * MS, 500 * MS}) {
        SCOPED_TRACE(length);
        const std::int64_t lead = steps_lead(length, true);
        EXPECT_LE(lead, length / 8);
        const std::int64_t spin_from = length - 40 * US;
        std::int64_t now = 0;
        std::vector<std::int64_t> wakes;
        while (now < spin_from) {
            const std::int64_t wake = next_wake(now, spin_from, lead);
            // Fatal on purpose: a wake that does not pass now could keep this loop going forever.
            ASSERT_GT(wake, now);
            if (!wakes.empty()) {
                EXPECT_LE(wake - now, STEP_NS);
            }
            wakes.push_back(wake);
            // The size already counts this wake, so the delays run 11, 22, 0 us and round again.
            now = std::min(wake + static_cast<std::int64_t>(wakes.size() % 3) * 11 * US, spin_from);
        }
        EXPECT_EQ(wakes.front(), spin_from - lead);
        EXPECT_EQ(wakes.back(), spin_from);
    }
}

// The margin is the largest delay left after passing over the WAKE_OUTLIERS greatest, plus the
// headroom, raised to MARGIN_MIN_NS and cut to the budget.
TEST(SpinMargin, FollowsTheWakeUpDelaysWithinTheBudget) {
    struct row {
        const char* what;
        std::vector<std::int64_t> delays; // the latest last
        std::int64_t length;
        std::int64_t margin;
    };
    const std::vector<std::int64_t> fast(WAKE_SAMPLES, 3 * US);
    std::vector<std::int64_t> stalls = fast;
    // Slots 10, 50, 90 and so on: the last must stay below WAKE_SAMPLES.
    for (int i = 0; i < WAKE_OUTLIERS; ++i) {
        stalls[static_cast<std::size_t>(10 + 40 * i)] = (1 + i) * MS;
    }
    std::vector<std::int64_t> one_stall_too_many = stalls;
    // Slot 200 is none of the stalls' slots, so this adds a delay rather than replacing one. The
    // stalls are all 1 ms or more, which leaves 70 us as the largest one counted.
    one_stall_too_many[200] = 70 * US;
    std::vector<std::int64_t> slow_forgotten(WAKE_SAMPLES, 90 * US);
    // Overwrites all but WAKE_OUTLIERS of the slow delays; those left are passed over, so 12 us
    // decides.
    slow_forgotten.insert(slow_forgotten.end(), WAKE_SAMPLES - WAKE_OUTLIERS, 12 * US);
    std::vector<std::int64_t> spread;
    for (int i = 0; i < WAKE_SAMPLES; ++i) {
        // The largest value must come more than WAKE_OUTLIERS times, or the row that expects 64 us
        // fails.
        spread.push_back((i % 64 + 1) * US); // each of 1 to 64 us four times
    }
    const row rows[] = {
        {"before any wake-up: the guess", {}, 25 * MS, WAKE_GUESS_NS + MARGIN_HEADROOM_NS},
        {"steady 3 us: the least margin", fast, 25 * MS, MARGIN_MIN_NS},
        {"a few stalls passed over", stalls, 25 * MS, MARGIN_MIN_NS},
        {"one more is not", one_stall_too_many, 25 * MS, 70 * US + MARGIN_HEADROOM_NS},
        {"a slow spell: the budget", std::vector<std::int64_t>(WAKE_SAMPLES, 250 * US), 25 * MS,
         200 * US},
        {"a slow spell within a long wait's budget",
         std::vector<std::int64_t>(WAKE_SAMPLES, 150 * US), 500 * MS,
         150 * US + MARGIN_HEADROOM_NS},
        {"a slow spell beyond a short wait's budget",
         std::vector<std::int64_t>(WAKE_SAMPLES, 150 * US), 20 * MS, 160 * US},
        {"a slow spell beyond fast strobing's budget",
         std::vector<std::int64_t>(WAKE_SAMPLES, 150 * US), 1 * MS, 100 * US},
        {"a slow spell forgotten", slow_forgotten, 25 * MS, 12 * US + MARGIN_HEADROOM_NS},
        {"near the largest of the spread", spread, 25 * MS, 64 * US + MARGIN_HEADROOM_NS},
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
    // The budget is a 125th of the wait, held between 100 and 200 us: 20 ms gives 160 us, 12 ms
    // would give 96 us and is raised to 100 us, and 62 ms would give 496 us and is cut to 200 us.
    const row rows[] = {{1 * MS, 100 * US},   {5 * MS, 100 * US},  {12 * MS, 100 * US},
                        {20 * MS, 160 * US},  {25 * MS, 200 * US}, {62 * MS, 200 * US},
                        {128 * MS, 200 * US}, {500 * MS, 200 * US}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(margin_budget(r.length), r.budget);
    }
}

} // namespace
