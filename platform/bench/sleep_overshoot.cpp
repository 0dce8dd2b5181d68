// Measures how closely sleep_ms keeps its time on this machine: the overshoot
// of each wait past its deadline, and the CPU time the waits cost.
//
//   sleep-overshoot [WAITS [MS]]     defaults: 500 waits of 25 ms (20 Hz flashing)
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

// RUSAGE_SELF adds up all threads of the process, so the time of a helper thread counts as well as
// that of the waiting one.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    platform_start();
    const int waits = argc > 1 ? std::atoi(argv[1]) : 500;
    const int ms = argc > 2 ? std::atoi(argv[2]) : 25;
    // atoi gives 0 for text that is no number, so that is refused here too. The upper bound is
    // what sleep_ms can take: 65537 would wrap to a wait of 1 ms.
    if (waits <= 0 || ms <= 0 || ms > 65535) {
        std::fprintf(stderr, "usage: sleep-overshoot [WAITS [MS]]\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> overshoot_us;
    // Reserved ahead, so that no push_back between two waits has to reallocate.
    overshoot_us.reserve(static_cast<std::size_t>(waits));
    const double cpu_before = cpu_seconds();
    const auto wall_before = clock::now();
    for (int i = 0; i < waits; ++i) {
        auto start = clock::now();
        sleep_ms(static_cast<std::uint16_t>(ms));
        std::chrono::duration<double, std::micro> took = clock::now() - start;
        overshoot_us.push_back(took.count() - ms * 1000.0);
    }
    // Both totals are taken before the sort, which would otherwise count as a cost of the waits.
    const double wall = std::chrono::duration<double>(clock::now() - wall_before).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::sort(overshoot_us.begin(), overshoot_us.end());
    // Needs the sorted, non-empty list. The index is cut to a whole number: of 500 waits the
    // median is entry 249 (249.5) and p99 entry 494 (494.01).
    auto at = [&](double q) {
        return overshoot_us[static_cast<std::size_t>(q *
                                                     static_cast<double>(overshoot_us.size() - 1))];
    };
    std::printf("%d waits of %d ms: overshoot median %.1f us, p99 %.1f us, max %.1f us; "
                "CPU %.2f %% of a core\n",
                waits, ms, at(0.5), at(0.99), overshoot_us.back(), 100 * cpu / wall);
    return 0;
}
