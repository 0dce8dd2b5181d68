/*
 * Turns timestamped port writes into error figures and prints them as rows of a markdown table,
 * with the clocks and the background load the benches need. Writes are first reduced to edges, one
 * for each start of a wait, and the gaps between neighbouring edges are compared with the planned
 * half-period. The errors are then sorted for the median, 99th percentile and maximum. A run that
 * doesn't fit the expected pattern comes back with complete still false, and the table prints it
 * as incomplete. Processes from start_load spin until stop_load is given the same list.
 */
#include "stamps.h"

#include "children.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

run_figures edge_figures(std::span<const port_stamp> run, bool alternating, int delay_ms,
                         std::int64_t end_ns) {
    return edge_figures_us(run, alternating, delay_ms * 1000.0, end_ns);
}

run_figures edge_figures_us(std::span<const port_stamp> run, bool alternating, double half_us,
                            std::int64_t end_ns) {
    const std::size_t per_cycle = alternating ? 4 : 3;
    run_figures figures;
    // Written as !(half_us > 0) so that NaN is refused along with zero and negative values.
    if (run.empty() || run.size() % per_cycle != 0 || !(half_us > 0)) {
        return figures;
    }
    // Alternating writes 2 and 4 of a cycle follow a wait; write 3 comes straight after write 2,
    // and the next cycle's first write straight after write 4, so neither counts. Two cycles of
    // either style give 5 edges and 4 intervals.
    auto starts_half = [&](std::size_t i) {
        std::size_t at = i % per_cycle;
        return alternating ? at == 1 || at == 3 : at == 0 || at == 1;
    };
    std::vector<std::int64_t> edges{run[0].ns};
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (starts_half(i)) {
            edges.push_back(run[i].ns);
        }
    }
    if (!alternating) {
        if (end_ns < run.back().ns) {
            return figures;
        }
        edges.push_back(end_ns);
    }
    const double d_us = half_us;
    std::vector<double> errors;
    for (std::size_t i = 1; i < edges.size(); ++i) {
        errors.push_back(std::fabs(static_cast<double>(edges[i] - edges[i - 1]) / 1000.0 - d_us));
    }
    // Taken before the call below, where errors may already be moved from when the second argument
    // is worked out.
    const std::size_t count = errors.size();
    return figures_of(std::move(errors),
                      static_cast<double>(edges.back() - edges.front()) / 1000.0 -
                          static_cast<double>(count) * d_us);
}

run_figures figures_of(std::vector<double> errors, double run_error_us) {
    run_figures figures;
    if (errors.empty()) {
        return figures;
    }
    std::sort(errors.begin(), errors.end());
    // Nearest rank, rounded half up: with 4 errors the median is index 0.5 x 3 + 0.5 = 2, the
    // upper of the middle two, not their mean.
    auto at = [&](double q) {
        return errors[static_cast<std::size_t>(q * static_cast<double>(errors.size() - 1) + 0.5)];
    };
    figures.complete = true;
    figures.half_periods = errors.size();
    figures.median_us = at(0.5);
    figures.p99_us = at(0.99);
    figures.max_us = errors.back();
    figures.run_error_us = run_error_us;
    return figures;
}

std::vector<pid_t> start_load() {
    const pid_t parent = getpid();
    std::vector<pid_t> pids;
    // hardware_concurrency may return 0 when the count is unknown; one process still starts then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            unguard_children();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before prctl took effect, and no signal would come then; a
            // changed parent pid shows it.
            if (getppid() != parent) {
                _exit(0);
            }
            // volatile keeps the compiler from dropping the loop's work.
            volatile unsigned long spin = 0;
            for (;;) {
                spin = spin + 1;
            }
        }
        if (pid > 0) {
            child_started(pid);
            pids.push_back(pid);
        }
    }
    return pids;
}

void stop_load(std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        end_child(pid);
    }
    pids.clear();
}

std::string machine_line() {
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname names{};
    uname(&names);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, " +
           names.sysname + " " + names.release;
}

void print_table_head(std::FILE* out) {
    std::fprintf(out, "| case | loop | half-periods | median error | 99th percentile | maximum | "
                      "run - cycles x 2 d | CPU, share of a core | spin margin | held up (late "
                      "wake-ups, cut spins) | naive/ours (median, p99) |\n");
    std::fprintf(out, "|---|---|---:|---:|---:|---:|---:|---:|---|---|---|\n");
}

namespace {

std::string us(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 10 && value > -10 ? "%.1f us" : "%.0f us", value);
    return text;
}

} // namespace

void print_table_row(std::FILE* out, const table_row& row) {
    const run_figures& f = row.figures;
    if (!f.complete) {
        // Eight empty cells fill the row to the header's eleven columns.
        std::fprintf(out, "| %s | %s | (incomplete run) | | | | | | | | |\n", row.what.c_str(),
                     row.loop.c_str());
        return;
    }
    std::fprintf(out, "| %s | %s | %zu | %s | %s | %s | %+.1f us | %.2f %% | %s | %s | %s |\n",
                 row.what.c_str(), row.loop.c_str(), f.half_periods, us(f.median_us).c_str(),
                 us(f.p99_us).c_str(), us(f.max_us).c_str(), f.run_error_us, row.cpu_percent,
                 row.margin.c_str(), row.held_up.c_str(), row.ratio.c_str());
    std::fflush(out);
}

std::string ratio_text(const run_figures& naive, const run_figures& ours) {
    auto ratio = [](double a, double b) {
        char text[32];
        // The 0.1 us floor avoids dividing by zero: 50 us against 0.02 us gives 500x.
        std::snprintf(text, sizeof text, "%.0fx", a / std::max(b, 0.1));
        return std::string(text);
    };
    return ratio(naive.median_us, ours.median_us) + ", " + ratio(naive.p99_us, ours.p99_us);
}
