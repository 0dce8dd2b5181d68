// What the record of the delivery costs the flashing thread: the engine's
// edge call, timed over many edges, with the record counting alone (--record,
// --events) and with every edge going through the ring to the record's
// thread (--edges, --sensor), which writes its lines to /dev/null.
//
//   record-bench [--edges N]
//
// Last, the ring paced at 100 000 edges a second for 2 s: how many it left out.
//
// It reports; it asserts nothing.
#include "delivery.h"
#include "stamps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::int64_t HALF_NS = 12'500'000; // 40 Hz

struct timing {
    double ns_per_edge;
    std::uint64_t unrecorded; // edges the ring had no room for
};

std::uint64_t left_out = 0;
void count_left_out(const delivery::run_record& run, std::int64_t) {
    left_out = run.edges.unrecorded;
}

// Edges as fast as the calls go, or paced at per_second on the clock.
timing time_edges(std::uint64_t edges, bool through_ring, std::uint64_t per_second = 0) {
    delivery::settings wanted;
    wanted.record_path = "/dev/null";
    wanted.edges = through_ring;
    wanted.on_run = count_left_out;
    std::string problem;
    if (!delivery::start(wanted, problem)) {
        std::fprintf(stderr, "record-bench: %s\n", problem.c_str());
        std::exit(1);
    }
    delivery::run_plan plan;
    plan.start_ns = monotonic_ns();
    plan.cycles = static_cast<std::uint32_t>(edges / 2);
    plan.frequency_hz = plan.to_hz = 40;
    plan.half_period_us = 12'500;
    plan.end_ns = plan.start_ns + static_cast<std::int64_t>(edges) * HALF_NS;
    delivery::run_begins(plan);
    // Paced as the light is not: as fast as the calls go, so that the ring
    // fills when its thread cannot keep up, and is counted.
    const std::int64_t begun = thread_cpu_ns();
    for (std::uint64_t i = 0; i < edges; ++i) {
        if (per_second > 0) {
            const std::int64_t due =
                plan.start_ns + static_cast<std::int64_t>(i * 1'000'000'000 / per_second);
            while (monotonic_ns() < due) {
            }
        }
        const std::int64_t planned = plan.start_ns + static_cast<std::int64_t>(i) * HALF_NS;
        delivery::edge_written(planned, planned + 1'500, i % 2 == 0, i % 2 == 0);
    }
    const std::int64_t took = thread_cpu_ns() - begun;
    delivery::run_ends(plan.end_ns, plan.cycles, false);
    delivery::session_ends(true);
    delivery::stop();
    return {static_cast<double>(took) / static_cast<double>(edges), left_out};
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t edges = 10'000'000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--edges") == 0) {
            edges = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    std::printf("Machine: %s.\n\n", machine_line().c_str());
    std::printf("| the record | edges | CPU per edge call | left out of the ring |\n"
                "|---|---:|---:|---:|\n");
    const timing counted = time_edges(edges, false);
    std::printf("| counting (--record, --events) | %llu | %.1f ns | |\n",
                static_cast<unsigned long long>(edges), counted.ns_per_edge);
    const timing ring = time_edges(edges, true);
    std::printf("| counting and the ring (--edges, --sensor), as fast as the calls go | %llu | "
                "%.1f ns | %llu |\n",
                static_cast<unsigned long long>(edges), ring.ns_per_edge,
                static_cast<unsigned long long>(ring.unrecorded));
    constexpr std::uint64_t PACE = 100'000; // five times 10 kHz PWM's two edges a period
    const timing paced = time_edges(2 * PACE, true, PACE);
    std::printf("| the ring at %llu edges a second for 2 s | %llu | | %llu |\n",
                static_cast<unsigned long long>(PACE), static_cast<unsigned long long>(2 * PACE),
                static_cast<unsigned long long>(paced.unrecorded));
    return 0;
}
