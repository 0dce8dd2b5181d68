// How the real clock plans a wait: where its deadline lies, and how long
// before the deadline it stops sleeping and spins, so that the kernel's
// wake-up delay does not make the edge late.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

constexpr std::int64_t NS_PER_US = 1'000;
constexpr std::int64_t NS_PER_MS = 1'000'000;

// A wait that begins this soon after the previous deadline counts from that
// deadline, so that the time spent writing the port between two waits never
// adds up over a run. A later wait (after a stall, a stop, a read) counts from
// the moment it begins.
constexpr std::int64_t CHAIN_WINDOW_NS = NS_PER_MS;

struct wait_chain {
    std::int64_t deadline_ns = 0; // of the last wait
    bool open = false;            // false at the start and after the user typed
};

inline std::int64_t next_deadline(const wait_chain& chain, std::int64_t now_ns,
                                  std::int64_t length_ns) {
    const bool follows = chain.open && now_ns - chain.deadline_ns < CHAIN_WINDOW_NS;
    return (follows ? chain.deadline_ns : now_ns) + length_ns;
}

// A wait sleeps in two stages before it spins. A long sleep ends well short
// of the deadline, and the rest is slept in short steps. A core left halted
// for long can take a few hundred microseconds to wake (notably in a virtual
// machine, whose host puts a halted core's thread to sleep), but one woken
// from a short sleep is back within a few microseconds, so the spun stretch
// after the last step can stay short. Each step costs a wake-up, so the steps
// take at most an eighth of a wait. Under the normal scheduler, though, every
// wake-up is a chance to be held up behind another program for a whole tick:
// there a wait sleeps in one go, with no steps.
constexpr std::int64_t STEP_NS = 100 * NS_PER_US;
constexpr std::int64_t STEPS_LEAD_NS = 8 * STEP_NS;

// A wait whose eighth is shorter than a step (PWM's, under a millisecond)
// has no room for steps: it sleeps in one go, which saves a wake-up.
inline std::int64_t steps_lead(std::int64_t length_ns, bool realtime) {
    const std::int64_t lead = std::min(STEPS_LEAD_NS, length_ns / 8);
    return realtime && lead >= STEP_NS ? lead : 0;
}

// Where a wait that spins from spin_from_ns sleeps to next, at now_ns: while
// more than the lead lies ahead, the long sleep to where the steps begin; then
// the next point of the steps' grid, which ends at spin_from_ns. Equal to
// spin_from_ns for the last step and once now_ns has reached it.
inline std::int64_t next_wake(std::int64_t now_ns, std::int64_t spin_from_ns,
                              std::int64_t lead_ns) {
    const std::int64_t left = spin_from_ns - now_ns;
    if (left <= 0) {
        return spin_from_ns;
    }
    if (left > lead_ns) {
        return spin_from_ns - lead_ns;
    }
    return spin_from_ns - (left - 1) / STEP_NS * STEP_NS;
}

// The spin margin follows the wake-up delays of the last sleeps: nearly the
// largest of the last WAKE_SAMPLES (the few largest are passed over: a stall
// of the host or the scheduler that came once is no reason to spin longer),
// plus headroom, within the budget. Until the machine has shown its own, a
// cautious guess.
constexpr int WAKE_SAMPLES = 256;
constexpr int WAKE_OUTLIERS = 3;
constexpr std::int64_t WAKE_GUESS_NS = 60 * NS_PER_US;
constexpr std::int64_t MARGIN_HEADROOM_NS = 15 * NS_PER_US;
constexpr std::int64_t MARGIN_MIN_NS = 20 * NS_PER_US;

struct wake_history {
    std::array<std::int64_t, WAKE_SAMPLES> delay_ns = [] {
        std::array<std::int64_t, WAKE_SAMPLES> guess{};
        guess.fill(WAKE_GUESS_NS);
        return guess;
    }();
    int next = 0;
};

// A wait whose last sleep ended delay_ns past where its spin begins (early
// counts as on time).
inline void note_wake(wake_history& history, std::int64_t delay_ns) {
    history.delay_ns[static_cast<std::size_t>(history.next)] = std::max<std::int64_t>(delay_ns, 0);
    history.next = (history.next + 1) % WAKE_SAMPLES;
}

// The CPU budget: the longest stretch of a wait that may be spun. About
// 0.8 % of a wait, never more than 200 us: a longer spin would not catch the
// rare far later wake-up, and under the normal scheduler long spinning costs
// the program its place. Short waits (fast strobing) may spin up to 100 us,
// a tenth of the shortest.
constexpr std::int64_t MARGIN_MAX_NS = 200 * NS_PER_US;

inline std::int64_t margin_budget(std::int64_t length_ns) {
    return std::min(std::max(length_ns / 125, std::min(length_ns / 10, 100 * NS_PER_US)),
                    MARGIN_MAX_NS);
}

inline std::int64_t spin_margin(const wake_history& history, std::int64_t length_ns) {
    std::array<std::int64_t, WAKE_SAMPLES> delays = history.delay_ns;
    const auto kept = delays.end() - 1 - WAKE_OUTLIERS;
    std::nth_element(delays.begin(), kept, delays.end());
    return std::min(std::max(*kept + MARGIN_HEADROOM_NS, MARGIN_MIN_NS), margin_budget(length_ns));
}
