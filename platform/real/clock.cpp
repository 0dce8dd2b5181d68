// The real clock: waits against the monotonic clock, to the microsecond.
#include "platform.h"
#include "real.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/prctl.h>

namespace {

// The last stretch of a wait is spun rather than slept, so that the kernel's
// wake-up latency does not lengthen it.
constexpr std::int64_t SPIN_NS = 100'000;
constexpr std::int64_t NS_PER_S = 1'000'000'000;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * NS_PER_S + t.tv_nsec;
}

timespec to_timespec(std::int64_t ns) {
    return {static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

} // namespace

// The kernel may otherwise defer a timer by 50 us to batch wake-ups.
void lower_timer_slack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void sleep_ms(std::uint16_t ms) {
    flush_console();
    if (ms == 0) {
        return;
    }
    std::int64_t deadline = now_ns() + std::int64_t{ms} * 1'000'000;
    timespec wake = to_timespec(deadline - SPIN_NS);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    while (now_ns() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}
