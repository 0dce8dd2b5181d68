// What the benches share: timestamped port writes, the figures drawn from
// them, a load on every core, and the table they print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

struct port_stamp {
    std::int64_t ns; // CLOCK_MONOTONIC
    std::uint16_t port;
    std::uint8_t value;
};

std::int64_t monotonic_ns();

// How far a run's light edges lay from the schedule. An edge is the first
// write after a wait; with the one-port default pair a simultaneous cycle
// writes on | off off |, an alternating one on | off on | off, and the end of
// a simultaneous run's last wait shows only in what follows it (end_ns).
struct run_figures {
    bool complete = false; // the writes were a whole run
    std::size_t half_periods = 0;
    double median_us = 0; // of |half-period - d|
    double p99_us = 0;
    double max_us = 0;
    double run_error_us = 0; // run length - cycles x 2 d
};

run_figures edge_figures(std::span<const port_stamp> run, bool alternating, int delay_ms,
                         std::int64_t end_ns);
// The same for a half-period of half_us microseconds.
run_figures edge_figures_us(std::span<const port_stamp> run, bool alternating, double half_us,
                            std::int64_t end_ns);

// The figures of a run from each edge's error (in any order) and the run's.
run_figures figures_of(std::vector<double> errors, double run_error_us);

// CPU time of the calling thread.
std::int64_t thread_cpu_ns();

// Busy processes, one for each core, that end with their parent at the latest.
std::vector<pid_t> start_load();
void stop_load(std::vector<pid_t>& pids);

// "AMD EPYC, 15 cores, Linux 6.1.0"
std::string machine_line();

// One row of the markdown table.
struct table_row {
    std::string what;
    std::string loop;
    run_figures figures;
    double cpu_percent = 0;
    std::string margin;  // the spin margins used, or empty
    std::string held_up; // late wake-ups and cut spins, or empty
    std::string ratio;   // naive/ours, or empty
};

void print_table_head(std::FILE* out);
void print_table_row(std::FILE* out, const table_row& row);
std::string ratio_text(const run_figures& naive, const run_figures& ours);
