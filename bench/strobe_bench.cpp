// The strobe engine on the real clock against a naive loop, through a port
// that timestamps every write: how far each light edge lies from its
// schedule, how long each run really lasts, and what it costs.
//
//   strobe-bench [--seconds S] [--load] [--no-realtime]
//
// Each case runs S seconds (default 8; 500 Hz a quarter of that), first with
// the player's strobe engine, then with a naive loop of the same schedule:
// write, std::this_thread::sleep_for, write, one poll() for a key after each
// cycle, under the normal scheduling and timer slack. --load repeats the
// table with every core busy (one spinning process per core, in the bench's
// own session). The table goes to standard output as markdown.
#include "channels.h"
#include "menu.h"
#include "platform.h"
#include "programs.h"
#include "real.h"
#include "report.h"
#include "slip.h"
#include "stamps.h"
#include "strobe.h"
#include "timestamp_port.h"
#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

struct bench_case {
    float hz;
    char style;
    float share; // of the seconds per case
};

// clang-format off
constexpr bench_case CASES[] = {
    // Hz   style  share
    {20,    'S',   1},
    {20,    'A',   1},
    {8,     'S',   1},
    {8,     'A',   1},
    {3.9f,  'S',   1},
    {3.9f,  'A',   1},
    {1,     'S',   1},
    {1,     'A',   1},
    {500,   'S',   0.25f},
};
// clang-format on

// The same schedule as the strobe engine, the way a first try would write it.
void naive_run(float hz, float seconds, bool alternating) {
    const int d = player::half_period(hz).delay_ms;
    const auto wait = std::chrono::milliseconds(d);
    const long double run_ms = static_cast<long double>(seconds) * 1000;
    const channel_pair& pair = player::pair;
    for (std::uint32_t elapsed = 0; run_ms > elapsed;
         elapsed += static_cast<std::uint32_t>(2 * d)) {
        if (alternating) {
            channel_on(pair.left);
            std::this_thread::sleep_for(wait);
            channel_off(pair.left);
            channel_on(pair.right);
            std::this_thread::sleep_for(wait);
            channel_off(pair.right);
        } else {
            pair_on(pair);
            std::this_thread::sleep_for(wait);
            pair_off(pair);
            std::this_thread::sleep_for(wait);
        }
        pollfd key{STDIN_FILENO, POLLIN, 0};
        poll(&key, 1, 0);
    }
}

struct measured {
    run_figures figures;
    double cpu_percent;
};

template <class Run> measured measure(const bench_case& c, Run run) {
    clear_stamps();
    const std::int64_t wall = monotonic_ns();
    const std::int64_t cpu = thread_cpu_ns();
    run();
    const std::int64_t end = monotonic_ns();
    const double share =
        100.0 * static_cast<double>(thread_cpu_ns() - cpu) / static_cast<double>(end - wall);
    const int d = player::half_period(c.hz).delay_ms;
    return {edge_figures(stamps(), player::is_alternating(c.style), d, end), share};
}

std::string case_name(const bench_case& c) {
    char text[48];
    std::snprintf(text, sizeof text, "%g Hz %s", static_cast<double>(c.hz),
                  player::is_alternating(c.style) ? "alternating" : "simultaneous");
    return text;
}

std::string margin_text(const wait_record& seen) {
    char text[48];
    const double low = static_cast<double>(seen.low_margin_ns) / 1000;
    const double high = static_cast<double>(seen.high_margin_ns) / 1000;
    if (seen.low_margin_ns == seen.high_margin_ns) {
        std::snprintf(text, sizeof text, "%.0f us", low);
    } else {
        std::snprintf(text, sizeof text, "%.0f-%.0f us", low, high);
    }
    return text;
}

std::string held_up_text(const wait_record& seen) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld, %ld", seen.late_wakes, seen.cut_spins);
    return text;
}

void run_table(std::FILE* out, float seconds, bool realtime) {
    // realtime: as the player runs with real-time rights; otherwise as without them.
    print_table_head(out);
    for (const bench_case& c : CASES) {
        const float run_seconds = seconds * c.share;
        reset_waits_seen();
        measured ours = measure(c, [&] { player::strobe(c.hz, run_seconds, c.style); });
        const wait_record seen = waits_seen();
        table_row row{case_name(c),       "ours", ours.figures, ours.cpu_percent, margin_text(seen),
                      held_up_text(seen), ""};
        print_table_row(out, row);

        // The naive loop as a plain program runs: normal scheduling and slack.
        lower_priority();
        prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        measured naive =
            measure(c, [&] { naive_run(c.hz, run_seconds, player::is_alternating(c.style)); });
        lower_timer_slack();
        if (realtime) {
            raise_priority();
        } else {
            normal_priority();
        }
        print_table_row(out, {"", "naive", naive.figures, naive.cpu_percent, "", "",
                              ratio_text(naive.figures, ours.figures)});
    }
}

const char* lock_text(memory_lock lock) {
    switch (lock) {
    case memory_lock::all:
        return "all memory locked";
    case memory_lock::current:
        return "memory mapped so far locked";
    case memory_lock::none:
        break;
    }
    return "memory not locked";
}

int usage() {
    std::fprintf(stderr, "usage: strobe-bench [--seconds S] [--load] [--no-realtime]\n"
                         "  --seconds S    seconds per case (default 8)\n"
                         "  --load         repeat the table with every core busy\n"
                         "  --no-realtime  keep the normal scheduling and unlocked memory\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    float seconds = 8;
    bool load = false;
    bool realtime = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::strtof(argv[++i], nullptr);
            if (!(seconds >= 0.1f && seconds <= 3600)) {
                return usage();
            }
        } else if (std::strcmp(argv[i], "--load") == 0) {
            load = true;
        } else if (std::strcmp(argv[i], "--no-realtime") == 0) {
            realtime = false;
        } else {
            return usage();
        }
    }
    // The table goes to a copy of standard output; the engine's own console
    // lines (the run headings) go to /dev/null.
    std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    int null = open("/dev/null", O_WRONLY);
    if (out == nullptr || null < 0) {
        return 1;
    }
    dup2(null, STDOUT_FILENO);
    close(null);

    start_stamps(1 << 20);
    lower_timer_slack();
    if (realtime) {
        start_realtime();
    } else {
        normal_priority();
    }
    start_terminal();
    player::pair = DEFAULT_PAIR;

    const timing_setup& setup = timing_in_effect();
    std::fprintf(out, "Machine: %s.\n", machine_line().c_str());
    const std::string policy =
        setup.realtime      ? "SCHED_FIFO priority " + std::to_string(setup.priority)
        : setup.short_slice ? "normal scheduling, " + std::to_string(SHORT_SLICE_US) + " us slice"
                            : "normal scheduling";
    std::fprintf(out, "Ours: %s, %s, keys %s; %g s per case.\n\n", policy.c_str(),
                 lock_text(setup.lock),
                 isatty(STDIN_FILENO) ? "watched on the terminal" : "none (not a terminal)",
                 static_cast<double>(seconds));
    std::fprintf(out, "Idle:\n\n");
    run_table(out, seconds, setup.realtime);
    if (load) {
        std::vector<pid_t> spinners = start_load();
        std::fprintf(out, "\nEvery core busy (%zu spinning processes in this session):\n\n",
                     spinners.size());
        run_table(out, seconds, setup.realtime);
        stop_load(spinners);
    }
    std::fclose(out);
    return 0;
}
