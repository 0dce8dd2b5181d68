// The real clock: waits against the monotonic clock, to the microsecond.
//
// A wait fixes its deadline first, then shows the console output, then sleeps
// to a margin short of the deadline, watching the terminal for keys, and spins
// the rest. So nothing but the port writes lies between one deadline and the
// next wait, and a key test after a wait costs no system call. Under real-time
// scheduling the sleep ends in short steps, from which the machine wakes fast,
// so the margin can stay short.
#include "platform.h"
#include "real.h"
#include "timing.h"
#include "wait_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

} // namespace

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * NS_PER_S + t.tv_nsec;
}

namespace {

void nothing() {}
int nothing_to_watch() { return -1; }
void ignore(bool) {}

struct wait_state {
    wait_chain chain;
    wake_history wakes;
    wait_record seen;
    wait_watcher watcher{nothing, nothing_to_watch, nothing, ignore};
};

wait_state waits;

timespec to_timespec(std::int64_t ns) {
    return {static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

void sleep_to(std::int64_t wake_ns) {
    const timespec at = to_timespec(wake_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Sleeps until wake_ns, taking in terminal input as it comes. True when the
// terminal was watched up to wake_ns.
bool sleep_watching(std::int64_t wake_ns) {
    for (;;) {
        const int fd = waits.watcher.watched_input();
        if (fd < 0) {
            sleep_to(wake_ns);
            return false;
        }
        std::int64_t left = wake_ns - now_ns();
        if (left <= 0) {
            return true;
        }
        // Outside real-time scheduling poll's timer may fire up to a
        // thousandth of its timeout late; aim that much early.
        if (!timing_in_effect().realtime) {
            left -= left / 1001;
        }
        const timespec timeout = to_timespec(left);
        pollfd input{fd, POLLIN, 0};
        const int ready = ppoll(&input, 1, &timeout, nullptr);
        if (ready > 0) {
            waits.watcher.take_input();
        } else if (ready == 0) {
            return true;
        } else if (errno != EINTR) {
            sleep_to(wake_ns);
            return false;
        }
    }
}

// Sleeps the long stretch and then the steps up to spin_from_ns, and learns
// how late past spin_from_ns this machine lets a sleep end. True when the
// terminal was watched all the way.
bool sleep_before_spin(std::int64_t spin_from_ns, std::int64_t lead_ns) {
    std::int64_t now = now_ns();
    if (now >= spin_from_ns) {
        return false;
    }
    bool watched = true;
    for (;;) {
        const std::int64_t wake = next_wake(now, spin_from_ns, lead_ns);
        watched = sleep_watching(wake) && watched;
        now = now_ns();
        if (wake == spin_from_ns || now >= spin_from_ns) {
            note_wake(waits.wakes, now - spin_from_ns);
            return watched;
        }
    }
}

// A spin that saw the clock jump this far between two looks was held up.
constexpr std::int64_t CUT_SPIN_NS = 20 * NS_PER_US;

// Spins to the deadline and notes how the machine let it.
void spin_to(std::int64_t deadline_ns) {
    std::int64_t now = now_ns();
    wait_record& seen = waits.seen;
    if (now > deadline_ns) {
        ++seen.late_wakes;
        return;
    }
    std::int64_t longest = 0;
    while (now < deadline_ns) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        const std::int64_t then = now;
        now = now_ns();
        longest = std::max(longest, now - then);
    }
    if (longest > CUT_SPIN_NS) {
        ++seen.cut_spins;
    }
}

void note_margin(std::int64_t margin_ns) {
    wait_record& seen = waits.seen;
    seen.low_margin_ns = seen.waits == 0 ? margin_ns : std::min(seen.low_margin_ns, margin_ns);
    seen.high_margin_ns = std::max(seen.high_margin_ns, margin_ns);
    ++seen.waits;
}

} // namespace

// The kernel may otherwise defer a timer by 50 us to batch wake-ups.
void lower_timer_slack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void watch_during_waits(const wait_watcher& watcher) { waits.watcher = watcher; }

void restart_wait_chain() { waits.chain.open = false; }

wait_record waits_seen() { return waits.seen; }
void reset_waits_seen() { waits.seen = wait_record{}; }

std::uint64_t monotonic_us() { return static_cast<std::uint64_t>(now_ns() / NS_PER_US); }

namespace {

// Waits for a deadline length_ns long: sleeps, then spins the margin.
void wait_for(std::int64_t deadline, std::int64_t length) {
    waits.chain = {deadline, true};
    keep_processors_awake(); // its first request is slept through
    waits.watcher.show_output();
    const std::int64_t margin = spin_margin(waits.wakes, length);
    note_margin(margin);
    waits.watcher.watched_to_end(
        sleep_before_spin(deadline - margin, steps_lead(length, timing_in_effect().realtime)));
    spin_to(deadline);
}

} // namespace

void sleep_us(std::uint32_t us) {
    if (us == 0) {
        waits.watcher.show_output();
        return;
    }
    const std::int64_t begun = now_ns();
    const std::int64_t length = std::int64_t{us} * NS_PER_US;
    wait_for(next_deadline(waits.chain, begun, length), length);
}

std::uint64_t sleep_until_us(std::uint64_t deadline_us) {
    const auto deadline = static_cast<std::int64_t>(deadline_us) * NS_PER_US;
    const std::int64_t begun = now_ns();
    if (begun >= deadline) {
        // A wait over before it begins has no time to show the console text
        // in: the next wait shows it.
        waits.chain = {deadline, true};
        return static_cast<std::uint64_t>(begun / NS_PER_US);
    }
    wait_for(deadline, deadline - begun);
    return static_cast<std::uint64_t>(now_ns() / NS_PER_US);
}
