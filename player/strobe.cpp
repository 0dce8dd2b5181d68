#include "strobe.h"

#include "console.h"
#include "cycles.h"
#include "delivery.h"
#include "follow.h"
#include "numbers.h"
#include "platform.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace player {

using plan::is_alternating;
using plan::is_simultaneous;
using plan::light_after;
using plan::planned_run;

namespace {

constexpr std::int64_t REST_SLICE_US = 10'000; // a rest looks for keys this often

// What a run of the exact timing that ended within a cycle left lit, for the
// run that goes on from it at once: its eyes, and whether it gave them levels
// (a device that dims by itself), so that the next run's first writes start
// from what the LEDs show.
struct light_left {
    lit_eyes lit{};
    bool levels = false;
};
light_left left_on{};

} // namespace

channel_pair pair = DEFAULT_PAIR;

pulse_timing half_period(float frequency) {
    const std::int16_t delay = classic_half_period_ms(frequency);
    return {delay, ::flash_hz(std::int32_t{delay} * US_PER_MS, flash_timing::classic)};
}

bool resolution_ok(float frequency) {
    if (!std::isfinite(frequency)) {
        return false;
    }
    // k / 10 has a repeating binary fraction, so rounding it first to 64 bits
    // and then to 24 gives the same float as rounding it once.
    long double k = std::nearbyint(static_cast<long double>(frequency) * 10);
    for (long double candidate : {k - 1, k, k + 1}) {
        if (static_cast<float>(candidate / 10) == frequency) {
            return true;
        }
    }
    return false;
}

std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms) {
    return plan::run_cycles(seconds, std::int32_t{delay_ms} * US_PER_MS);
}

namespace {

bool volume_keys = false;

} // namespace

void use_volume_keys() { volume_keys = true; }

bool esc_pressed() {
    if (!key_waiting()) {
        return false;
    }
    const int key = read_key();
    if (volume_keys && (key == '+' || key == '-')) {
        sound_change louder;
        louder.gain_step_db = key == '+' ? VOLUME_KEY_DB : -VOLUME_KEY_DB;
        sound_changes(louder);
    }
    return key == ESC;
}

int strobe(float frequency, float seconds, char style, light_after after) {
    return strobe_run(plan::plan_run(frequency, seconds, style, flash_timing::classic), after);
}

std::uint64_t grid_edges_swallowed = 0;

namespace {

// The session's time 0, laid now (by the run) if no run laid it yet.
std::uint64_t grid_origin_us(light_grid grid, const planned_run& run) {
    if (!grid.origin->laid) {
        *grid.origin = {true, monotonic_us() - static_cast<std::uint64_t>(run.start_us)};
    }
    return grid.origin->at_us;
}

} // namespace

int strobe_run(const planned_run& run, light_after after, light_grid grid) {
    const float hz = run.flash_hz();
    if (hz < LEADING_ZERO_HZ) {
        print_text("0");
    }
    print("%2.4fHz brain pulse [%.4fs]  ", static_cast<double>(hz),
          static_cast<double>(run.seconds));
    if (is_alternating(run.style)) {
        print_text("(alternatingly)\n");
    } else if (is_simultaneous(run.style)) {
        print_text("(simultaneously)\n");
    } else {
        return 1;
    }
    return flash_cycles(run, after, grid);
}

int flash_cycles(const planned_run& run, light_after after, light_grid grid) {
    const bool alternating = is_alternating(run.style);
    const light_left before = std::exchange(left_on, {});
    // A run that flashes nothing leaves dark what the run before left lit.
    const auto nothing = [&] {
        pair_change(pair, before.lit, {});
        if (grid.on) {
            grid_origin_us(grid, run); // its time is the session's all the same
        }
        return 1;
    };
    if (run.half_us <= 0 || run.cycles == 0) {
        return nothing(); // a half-period of 0 or less could never end the run
    }
    const plan::light_shape& shape = run.shape;
    // On a device that dims by itself a run with a wave or a brightness below
    // 100 % gives the eyes levels: each edge is one level write, and the
    // device makes the brightness between them (so does a run that goes on
    // from one that did). Every other run writes lit and dark bits, as on any
    // device.
    const std::uint32_t steps = run.dims() || before.levels ? dimming_steps(shape.carrier_hz) : 0;
    // Each cycle's edges are laid out while the cycle before flashes, after
    // its first write (the wait that follows takes the time up), and only
    // when the cycle differs from the one before.
    static std::vector<plan::light_edge> layouts[2];
    int current = 0;
    plan::cycle_walk cycles(run, steps);
    if (cycles.current().half_us <= 0) {
        return nothing();
    }
    plan::cycle_edges(cycles.current(), layouts[current]);
    const std::uint64_t origin_us = grid.on ? grid_origin_us(grid, run) : 0;
    {
        std::int32_t next = after.what == light_after::same ? run.half_us : 0;
        bool next_alternating = alternating;
        if (after.what == light_after::run &&
            (is_alternating(after.style) || is_simultaneous(after.style))) {
            next = half_period_us(after.frequency, after.timing);
            next_alternating = is_alternating(after.style);
        }
        light_run announced{run.half_us,      alternating,
                            run.cycles,       std::max(next, 0),
                            next_alternating, lit_us(run.half_us, shape.duty, run.clock)};
        announced.ramps = run.kind == plan::run_kind::ramp;
        announced.ramp = run.walk();
        announced.duty_percent = shape.duty;
        announced.length_us = static_cast<std::uint64_t>(run.length_us);
        announced.phase_us = run.phase_us;
        announced.next_phase_us = after.what == light_after::run ? after.phase_us : 0;
        announced.wave = shape.wave;
        announced.phase_degrees = shape.phase;
        announced.next_wave = after.what == light_after::run ? after.wave : shape.wave;
        announced.next_phase_degrees =
            after.what == light_after::run ? after.phase_degrees : shape.phase;
        if (grid.on) {
            announced.grid_start_us = origin_us + static_cast<std::uint64_t>(run.start_us);
        }
        light_run_starts(announced);
        follow_run(run);
    }
    const std::int64_t start_ns = follow_delivery_run(run, grid.on, origin_us);
    lit_eyes lit = before.lit;
    // With levels: each eye's as last written, at first not known.
    eye_levels levels{UNKNOWN_LEVEL, UNKNOWN_LEVEL};
    const auto light = [&](const plan::light_edge& edge) {
        if (steps > 0) {
            const eye_levels now{edge.left_level, edge.right_level};
            pair_level_change(pair, levels, now);
            levels = now;
        } else {
            pair_change(pair, lit, edge.lit);
        }
        lit = edge.lit;
    };
    std::uint64_t woke = 0; // when the last wait on the grid returned
    // On the grid the run's first edge waits for its time like every other
    // (the session's first run lays the grid just before it), and a stall
    // before it swallows it as it would any other.
    bool first_edge = true;
    for (std::uint32_t done = 1; done <= run.cycles; ++done) {
        const plan::cycle_plan& cycle = cycles.current();
        const std::vector<plan::light_edge>& edges = layouts[current];
        const std::int64_t length = cycle.length_us();
        // The part of the cycle the run lights (the exact timing's first
        // cycle may begin within it, its last end within it).
        const std::int64_t from = cycle.from_us;
        const std::int64_t until = cycle.until_us;
        // The cycle's place in the session's time: on the grid, on the
        // monotonic clock too.
        const std::int64_t cycle_us = cycle.session_us;
        const std::uint64_t cycle_at =
            grid.on ? static_cast<std::uint64_t>(static_cast<std::int64_t>(origin_us) + cycle_us)
                    : 0;
        int next_layout = current;
        std::int32_t next_half = cycle.half_us;
        bool laid_out = done == run.cycles; // the next cycle's layout, after the first write
        std::int64_t t = from;
        std::size_t i = 0;
        while (i + 1 < edges.size() && edges[i + 1].at_us <= from) {
            ++i; // the edge whose state holds where the cycle is begun
        }
        for (; i < edges.size(); ++i) {
            const std::int64_t at = std::max(edges[i].at_us, from);
            if (at > until || (at == until && until < length)) {
                break; // the cycle is cut: what follows is the next run's
            }
            const plan::light_edge& edge = edges[i];
            const bool first = std::exchange(first_edge, false);
            if (at > t || (grid.on && first)) {
                if (grid.on) {
                    woke = sleep_until_us(cycle_at + static_cast<std::uint64_t>(at));
                } else {
                    sleep_us(static_cast<std::uint32_t>(at - t));
                }
                t = at;
            }
            // After a stall, an edge whose time is already over is passed
            // by: the plan's state for now is the edge still to come.
            const std::int64_t over =
                std::min(i + 1 < edges.size() ? edges[i + 1].at_us : length, until);
            if (grid.on && over > at && woke >= cycle_at + static_cast<std::uint64_t>(over)) {
                ++grid_edges_swallowed;
                if (delivery::active()) {
                    delivery::edges_swallowed(1);
                }
            } else {
                light(edge);
                if (delivery::active()) {
                    delivery::edge_written(start_ns + (cycle_us - run.start_us + at) * 1000,
                                           static_cast<std::int64_t>(monotonic_us()) * 1000,
                                           edge.lit.left, edge.lit.right);
                }
            }
            if (!laid_out) {
                laid_out = true;
                const plan::cycle_plan& next = cycles.next(done);
                next_half = next.half_us;
                if (!cycles.same_layout() && next.half_us > 0) {
                    next_layout = 1 - current;
                    plan::cycle_edges(next, layouts[next_layout]);
                }
            }
        }
        if (until > t) {
            if (grid.on) {
                woke = sleep_until_us(cycle_at + static_cast<std::uint64_t>(until));
            } else {
                sleep_us(static_cast<std::uint32_t>(until - t));
            }
        }
        if (esc_pressed()) {
            light({});
            light_run_cut(done);
            follow_cut(done);
            delivery::run_ends(static_cast<std::int64_t>(monotonic_us()) * 1000, done, true);
            return 0;
        }
        if (next_half <= 0) {
            break;
        }
        current = next_layout;
    }
    // A run of the exact timing may end within a cycle: the light goes on
    // into the next run at once, or goes dark here.
    if (run.clock == flash_timing::exact && after.what != light_after::run) {
        light({});
    } else if (run.clock == flash_timing::exact) {
        left_on = {lit, steps > 0};
    }
    delivery::run_ends(static_cast<std::int64_t>(monotonic_us()) * 1000, run.cycles, false);
    return 1;
}

int rest_run(const planned_run& run, light_grid grid) {
    light_rests();
    const std::uint64_t start =
        grid.on ? grid_origin_us(grid, run) + static_cast<std::uint64_t>(run.start_us) : 0;
    for (std::int64_t gone = 0; gone < run.length_us;) {
        const std::int64_t slice = std::min(run.length_us - gone, REST_SLICE_US);
        gone += slice;
        if (grid.on) {
            sleep_until_us(start + static_cast<std::uint64_t>(gone));
        } else {
            sleep_us(static_cast<std::uint32_t>(slice));
        }
        if (esc_pressed()) {
            return 0;
        }
    }
    return 1;
}

void stroboscopy_mode() {
    std::string line;
    print_text("\nCycles per second: ");
    if (!read_line(line)) {
        return;
    }
    const double typed = decimal_number(line);
    const auto frequency = static_cast<float>(typed);
    // Zero, negative, above 500 Hz or beyond single precision would give no
    // half-period to flash with.
    if (typed == 0 || !resolution_ok(frequency) || !(frequency > 0 && frequency <= MAX_FLASH_HZ)) {
        print("Outside resolution bandwidth of %2.4fHz, returning to menu...", RESOLUTION_HZ);
        return;
    }
    print_text("Seconds to strobe: ");
    if (!read_line(line)) {
        return;
    }
    const auto seconds = static_cast<float>(whole_number(line));
    if (seconds == 0) {
        print_text("Zero time, returning to menu...");
        return;
    }
    do {
        print_text("Style (S-simul / A-alter): ");
        if (!read_line(line)) {
            return;
        }
    } while (line.empty() || !(is_alternating(line[0]) || is_simultaneous(line[0])));
    const pulse_timing timing = half_period(frequency);
    print("\n%.4fs at %2.4fHz (using %dms time delay)\n", static_cast<double>(seconds),
          static_cast<double>(timing.actual_hz), timing.delay_ms);
    follow_end(strobe(frequency, seconds, line[0], {light_after::rest}) == 1);
}

} // namespace player
