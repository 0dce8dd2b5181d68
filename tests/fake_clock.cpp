// A stand-in for the system's clock, preloaded into the real programs by the
// whole-program tests: a sleep returns at once and moves the clock on by the
// time asked (and a microsecond more, just past it), so that a 45-minute
// session runs in seconds; a wait still spins its last few microseconds to
// its deadline, so that an edge on the exact timing's grid comes on time. A poll that would wait for nothing
// to come is a sleep too. The clock still runs in real time
// between sleeps. Only runs without keys use it: their output does not
// depend on time.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t MARGIN_NS = 1'000;

std::atomic<std::int64_t> ahead_ns{0};

using gettime_function = int (*)(clockid_t, timespec*);

int real_gettime(clockid_t clock, timespec* t) {
    static auto real = reinterpret_cast<gettime_function>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, t);
}

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * NS_PER_S + t.tv_nsec; }

timespec timespec_of(std::int64_t ns) {
    return {static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

std::int64_t now_ns(clockid_t clock) {
    timespec t{};
    real_gettime(clock, &t);
    return ns_of(t) + ahead_ns.load();
}

void move_on(std::int64_t ns) {
    if (ns > 0) {
        ahead_ns += ns + MARGIN_NS;
    }
}

} // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* t) {
    int result = real_gettime(clock, t);
    if (result == 0 && clock != CLOCK_PROCESS_CPUTIME_ID && clock != CLOCK_THREAD_CPUTIME_ID) {
        *t = timespec_of(ns_of(*t) + ahead_ns.load());
    }
    return result;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
    if ((flags & TIMER_ABSTIME) != 0) {
        move_on(ns_of(*request) - now_ns(clock));
    } else {
        move_on(ns_of(*request));
    }
    if (remain != nullptr) {
        *remain = {};
    }
    return 0;
}

int nanosleep(const timespec* request, timespec* remain) {
    return clock_nanosleep(CLOCK_MONOTONIC, 0, request, remain);
}

int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    using poll_function = int (*)(pollfd*, nfds_t, int);
    static auto real = reinterpret_cast<poll_function>(dlsym(RTLD_NEXT, "poll"));
    if (timeout_ms <= 0) {
        return real(fds, count, timeout_ms);
    }
    int ready = real(fds, count, 0);
    if (ready == 0) {
        move_on(std::int64_t{timeout_ms} * 1'000'000);
    }
    return ready;
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    using ppoll_function = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    static auto real = reinterpret_cast<ppoll_function>(dlsym(RTLD_NEXT, "ppoll"));
    if (timeout == nullptr || ns_of(*timeout) == 0) {
        return real(fds, count, timeout, mask);
    }
    const timespec now{};
    int ready = real(fds, count, &now, mask);
    if (ready == 0) {
        move_on(ns_of(*timeout));
    }
    return ready;
}

} // extern "C"
