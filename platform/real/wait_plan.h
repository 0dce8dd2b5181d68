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

// The spin margin follows the wake-up delays the machine has shown lately:
// the largest of the last WAKE_SAMPLES, plus headroom, within the budget.
// Until the machine has shown its own, a cautious guess.
constexpr int WAKE_SAMPLES = 256;
constexpr std::int64_t WAKE_GUESS_NS = 150 * NS_PER_US;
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

// A sleep that ended delay_ns after it was asked to (early counts as on time).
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
    const std::int64_t largest =
        *std::max_element(history.delay_ns.begin(), history.delay_ns.end());
    return std::min(std::max(largest + MARGIN_HEADROOM_NS, MARGIN_MIN_NS),
                    margin_budget(length_ns));
}
