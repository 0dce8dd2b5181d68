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
//
// A second table times the light beyond whole milliseconds the same way:
// 40 Hz with exact timing in both styles, 10 Hz at 50 % brightness with 1 kHz
// PWM, whose flash edges (lit and dark) and PWM edges have figures of their
// own, and a 40 Hz sine made by 1 kHz PWM, each of whose duty updates is
// timed. A third table runs the engine on a stand-in chip's PWM files, plain
// edges and then the chip's own dimming: a brightness as each flash edge's
// duty, a 40 Hz sine as a duty update each millisecond. Every edge is measured against the plan
// that cycle_edges lays out: the interval from the edge before, against the planned one. The naive
// loop there sleeps each planned interval with std::this_thread::sleep_for.
#include "channels.h"
#include "children.h"
#include "cycles.h"
#include "menu.h"
#include "platform.h"
#include "programs.h"
#include "real.h"
#include "stamps.h"
#include "strobe.h"
#include "timestamp_port.h"
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
    return {edge_figures(stamps(), plan::is_alternating(c.style), d, end), share};
}

std::string case_name(const bench_case& c) {
    char text[48];
    std::snprintf(text, sizeof text, "%g Hz %s", static_cast<double>(c.hz),
                  plan::is_alternating(c.style) ? "alternating" : "simultaneous");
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

// The light shaped beyond whole milliseconds.
struct shaped_case {
    const char* name;
    float hz;
    char style;
    float brightness; // percent
    wave_shape wave = wave_shape::square;
};

// clang-format off
constexpr shaped_case SHAPED_CASES[] = {
    // name                            Hz   style  brightness  wave
    {"40 Hz exact simultaneous",       40,  'S',   100},
    {"40 Hz exact alternating",        40,  'A',   100},
    {"10 Hz, 50 % brightness, 1 kHz PWM", 10, 'S',  50},
    {"40 Hz sine, 1 kHz PWM",          40,  'S',   100,        wave_shape::sine},
};
// clang-format on

// One planned edge of a run: when, from the run's start; what the pair is
// from then on; whether it is a flash edge (lit or dark) or a PWM one (of a
// wave: every edge, each duty update); and how many writes it makes.
struct planned_edge {
    std::int64_t at_us;
    lit_eyes lit;
    bool flash;
    std::size_t writes;
};

plan::planned_run shaped_run(const shaped_case& c, float seconds) {
    plan::light_shape shape;
    shape.brightness = {c.brightness, c.brightness, 0, 0};
    shape.wave = c.wave;
    return plan::plan_run(c.hz, seconds, c.style, flash_timing::exact, shape);
}

// The edges of a run as the engine lays them out, cycle by cycle, the end of
// its last wait last; the writes each makes counted on the bench's port.
// With steps (a device that dims by itself) the edges are levels.
std::vector<planned_edge> planned_edges(const plan::planned_run& run, std::uint32_t steps = 0) {
    std::vector<planned_edge> out;
    std::vector<plan::light_edge> edges;
    std::vector<plan::light_edge> flashes;
    plan::cycle_walk cycles(run, steps);
    lit_eyes lit{};
    eye_levels levels{UNKNOWN_LEVEL, UNKNOWN_LEVEL};
    const bool wave = run.shape.wave != wave_shape::square;
    std::int64_t start = 0;
    for (std::uint32_t done = 1; done <= run.cycles; ++done) {
        const plan::cycle_plan& cycle = cycles.current();
        plan::cycle_edges(cycle, edges);
        plan::cycle_plan plain = cycle;
        plain.brightness = {};
        plan::cycle_edges(plain, flashes);
        for (const plan::light_edge& e : edges) {
            const eye_levels now{e.left_level, e.right_level};
            if (steps > 0 ? now == levels : e.lit == lit) {
                continue;
            }
            const bool flash =
                !wave && std::any_of(flashes.begin(), flashes.end(),
                                     [&](const auto& f) { return f.at_us == e.at_us; });
            clear_stamps();
            if (steps > 0) {
                pair_level_change(player::pair, levels, now);
                levels = now;
            } else {
                pair_change(player::pair, lit, e.lit);
            }
            out.push_back({start + e.at_us, e.lit, flash, stamps().size()});
            lit = e.lit;
        }
        start += cycle.length_us();
        if (done < run.cycles) {
            cycles.next(done);
        }
    }
    // The end of the last wait; a run that ends lit (a wave's trough is
    // seldom quite dark) is darkened there, an edge of its own.
    clear_stamps();
    if (steps > 0 && !(levels == eye_levels{})) {
        pair_level_change(player::pair, levels, {});
    } else if (steps == 0 && !(lit == lit_eyes{})) {
        pair_change(player::pair, lit, {});
    }
    out.push_back({start, {}, !wave, stamps().size()});
    clear_stamps();
    return out;
}

// The same edges written as a first try would: sleep each interval, write.
void naive_shaped(const std::vector<planned_edge>& plan, std::int64_t cycle_us) {
    lit_eyes lit{};
    std::int64_t at = 0;
    std::int64_t next_poll = cycle_us;
    for (const planned_edge& e : plan) {
        std::this_thread::sleep_for(std::chrono::microseconds(e.at_us - at));
        at = e.at_us;
        pair_change(player::pair, lit, e.lit);
        lit = e.lit;
        if (at >= next_poll) {
            pollfd key{STDIN_FILENO, POLLIN, 0};
            poll(&key, 1, 0);
            next_poll += cycle_us;
        }
    }
}

// Each edge's first write against the plan: the interval from the edge
// before. end_ns stands for the end of the last wait.
run_figures shaped_figures(const std::vector<planned_edge>& plan, std::span<const port_stamp> got,
                           std::int64_t end_ns, bool flash) {
    run_figures figures;
    std::vector<std::int64_t> at;
    std::size_t i = 0;
    for (const planned_edge& e : plan) {
        if (e.writes == 0) {
            at.push_back(end_ns);
            continue;
        }
        if (i >= got.size()) {
            return figures;
        }
        at.push_back(got[i].ns);
        i += e.writes;
    }
    if (i != got.size() || at.size() < 2) {
        return figures;
    }
    std::vector<double> errors;
    for (std::size_t k = 1; k < plan.size(); ++k) {
        if (plan[k].flash == flash) {
            const double planned = static_cast<double>(plan[k].at_us - plan[k - 1].at_us);
            errors.push_back(std::fabs(static_cast<double>(at[k] - at[k - 1]) / 1000.0 - planned));
        }
    }
    return figures_of(std::move(errors),
                      static_cast<double>(at.back() - at.front()) / 1000.0 -
                          static_cast<double>(plan.back().at_us - plan.front().at_us));
}

void shaped_table(std::FILE* out, float seconds, bool realtime) {
    std::fprintf(out, "\nBeyond whole milliseconds (edges against the planned intervals; "
                      "the figures' half-periods column counts intervals):\n\n");
    print_table_head(out);
    for (const shaped_case& c : SHAPED_CASES) {
        const plan::planned_run run = shaped_run(c, seconds);
        const std::vector<planned_edge> plan = planned_edges(run);
        const bool wave = c.wave != wave_shape::square;
        const bool pwm = c.brightness < 100 || wave;
        struct taken {
            std::vector<port_stamp> writes;
            std::int64_t end_ns;
            double cpu_percent;
        };
        auto take = [&](auto body) {
            clear_stamps();
            const std::int64_t wall = monotonic_ns();
            const std::int64_t cpu = thread_cpu_ns();
            body();
            const std::int64_t end = monotonic_ns();
            const double share = 100.0 * static_cast<double>(thread_cpu_ns() - cpu) /
                                 static_cast<double>(end - wall);
            const auto got = stamps();
            return taken{{got.begin(), got.end()}, end, share};
        };
        reset_waits_seen();
        const taken ours = take([&] { player::flash_cycles(run); });
        const wait_record seen = waits_seen();
        lower_priority();
        prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        const taken naive = take([&] { naive_shaped(plan, 2 * std::int64_t{run.half_us}); });
        lower_timer_slack();
        if (realtime) {
            raise_priority();
        } else {
            normal_priority();
        }
        for (bool flash : {true, false}) {
            if ((!flash && !pwm) || (flash && wave)) {
                continue; // a wave's edges are all duty updates
            }
            const std::string what =
                std::string(c.name) + (wave  ? ": each duty update"
                                       : pwm ? (flash ? ": flash edges" : ": PWM edges")
                                             : "");
            const run_figures o = shaped_figures(plan, ours.writes, ours.end_ns, flash);
            const run_figures n = shaped_figures(plan, naive.writes, naive.end_ns, flash);
            print_table_row(out, {what, "ours", o, ours.cpu_percent, margin_text(seen),
                                  held_up_text(seen), ""});
            print_table_row(out, {"", "naive", n, naive.cpu_percent, "", "", ratio_text(n, o)});
        }
    }
}

// clang-format off
constexpr bench_case PWM_CASES[] = {
    // Hz   style  share
    {20,    'A',   1},
    {8,     'S',   1},
    {500,   'S',   0.25f},
};
// clang-format on

// A stand-in chip's directory with its channels 0 and 1 exported (as the
// kernel would after a write to export; nothing here makes export live).
struct pwm_tree {
    std::filesystem::path dir;
    pwm_choice channels;
};

pwm_tree make_pwm_tree() {
    namespace fs = std::filesystem;
    // In memory, as sysfs is, where the machine has a tmpfs for it: a write
    // to a disk's file costs its journal's updates too.
    std::error_code no_shm;
    const fs::path base = fs::is_directory("/dev/shm", no_shm) && access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "strobe-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    pwm_tree tree{pattern, {}};
    const fs::path chip = tree.dir / "pwmchip0";
    for (const char* channel : {"pwm0", "pwm1"}) {
        fs::create_directories(chip / channel);
        for (const char* file : {"period", "duty_cycle", "enable"}) {
            std::ofstream(chip / channel / file) << "0\n";
        }
        std::ofstream(chip / channel / "polarity") << "normal\n";
    }
    for (const char* file : {"export", "unexport"}) {
        std::ofstream(chip / file);
    }
    std::ofstream(chip / "npwm") << "2\n";
    tree.channels.chip = chip.string();
    tree.channels.channels[1] = 1;
    tree.channels.channel_count = 2;
    return tree;
}

// The median and 99th percentile of what the writes took.
std::string cost_text(std::span<const std::int64_t> costs) {
    if (costs.empty()) {
        return "";
    }
    std::vector<std::int64_t> sorted(costs.begin(), costs.end());
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
        return static_cast<double>(
                   sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))]) /
               1000;
    };
    char text[64];
    std::snprintf(text, sizeof text, "a write %.1f us, %.1f us", at(0.5), at(0.99));
    return text;
}

// The light shaped on the PWM channels themselves: a brightness as each flash
// edge's duty, a wave as a duty update each PWM period.
// clang-format off
constexpr shaped_case PWM_SHAPED_CASES[] = {
    // name                                   Hz   style  brightness  wave
    {"40 Hz, 50 % brightness, PWM device",    40,  'S',   50},
    {"40 Hz sine, PWM device",                40,  'S',   100,        wave_shape::sine},
};
// clang-format on

void pwm_shaped_rows(std::FILE* out, float seconds) {
    for (const shaped_case& c : PWM_SHAPED_CASES) {
        const plan::planned_run run = shaped_run(c, seconds);
        const std::vector<planned_edge> plan = planned_edges(run, dimming_steps(0));
        const bool wave = c.wave != wave_shape::square;
        reset_waits_seen();
        clear_stamps();
        const std::int64_t wall = monotonic_ns();
        const std::int64_t cpu = thread_cpu_ns();
        player::flash_cycles(run);
        const std::int64_t end = monotonic_ns();
        const double share =
            100.0 * static_cast<double>(thread_cpu_ns() - cpu) / static_cast<double>(end - wall);
        const wait_record seen = waits_seen();
        const auto got = stamps();
        const run_figures figures = shaped_figures(plan, got, end, !wave);
        print_table_row(out, {std::string(c.name) + (wave ? ": each duty update" : ": flash edges"),
                              "ours", figures, share, margin_text(seen), held_up_text(seen),
                              cost_text(write_costs())});
    }
}

void pwm_table(std::FILE* out, float seconds, const pwm_tree& tree) {
    std::fprintf(out, "\nOn hardware PWM channels (a stand-in chip's duty_cycle files, one "
                      "channel for each eye; the last column is what a port write took on "
                      "them, median and 99th percentile):\n\n");
    if (tree.dir.empty()) {
        std::fprintf(out, "(no directory for the stand-in chip)\n");
        return;
    }
    const channel_pair pair = player::pair;
    player::pair = {{DATA_PORT, 0x01}, {DATA_PORT, 0x02}};
    route_to_pwm(&tree.channels);
    port_write(DATA_PORT, 0); // the channels are taken here, before the runs
    print_table_head(out);
    for (const bench_case& c : PWM_CASES) {
        reset_waits_seen();
        measured ours = measure(c, [&] { player::strobe(c.hz, seconds * c.share, c.style); });
        const wait_record seen = waits_seen();
        print_table_row(out, {case_name(c) + ", PWM device", "ours", ours.figures, ours.cpu_percent,
                              margin_text(seen), held_up_text(seen), cost_text(write_costs())});
    }
    pwm_shaped_rows(out, seconds);
    route_to_pwm(nullptr);
    player::pair = pair;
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
            measure(c, [&] { naive_run(c.hz, run_seconds, plan::is_alternating(c.style)); });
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
    guard_children(); // the load's processes, should a signal end the bench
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
    shaped_table(out, seconds, setup.realtime);
    // The note that the stand-in chip's channels are taken over goes nowhere.
    const int errors = dup(STDERR_FILENO);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    const pwm_tree tree = make_pwm_tree();
    pwm_table(out, seconds, tree);
    if (load) {
        std::vector<pid_t> spinners = start_load();
        std::fprintf(out, "\nEvery core busy (%zu spinning processes in this session):\n\n",
                     spinners.size());
        run_table(out, seconds, setup.realtime);
        shaped_table(out, seconds, setup.realtime);
        pwm_table(out, seconds, tree);
        stop_load(spinners);
    }
    give_back_pwm();
    dup2(errors, STDERR_FILENO);
    close(errors);
    if (!tree.dir.empty()) {
        std::filesystem::remove_all(tree.dir);
    }
    std::fclose(out);
    return 0;
}
