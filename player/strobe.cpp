#include "strobe.h"
#include "console.h"
#include "delivery.h"
#include "follow.h"
#include "numbers.h"
#include "platform.h"
#include "session.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace player {

namespace {

constexpr long double US_PER_S = 1e6L;
constexpr std::int64_t REST_SLICE_US = 10'000; // a rest looks for keys this often

// The lit stretches of one eye from lit_from on (its lit edge) within
// [from, to), added to spans: whole, or PWM periods from the lit edge.
void lit_spans(std::int64_t lit_from, std::int64_t from, std::int64_t to, const cycle_plan& c,
               std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
    if (to <= from) {
        return;
    }
    const std::int64_t base = c.session_us;
    if (c.brightness.full(base + from, base + to)) {
        spans.emplace_back(from, to);
        return;
    }
    const std::int64_t period = std::max<std::int32_t>(c.pwm_period_us, 1);
    for (std::int64_t at = lit_from + (from - lit_from) / period * period; at < to; at += period) {
        const long double share = c.brightness.at(base + at) / 100.0L;
        const auto on = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor(share * static_cast<long double>(period) + 0.5L)),
            1, period);
        const std::int64_t a = std::max(at, from);
        const std::int64_t b = std::min(at + on, to);
        if (a >= b) {
            continue;
        }
        if (!spans.empty() && spans.back().second == a) {
            spans.back().second = b; // a period lit whole runs on into the next
        } else {
            spans.emplace_back(a, b);
        }
    }
}

// Walks one eye's lit stretches (in time order, apart) through times that
// only grow: whether the eye is lit at each.
struct lit_walk {
    const std::vector<std::pair<std::int64_t, std::int64_t>>& spans;
    std::size_t next = 0;
    bool at(std::int64_t t) {
        while (next < spans.size() && spans[next].second <= t) {
            ++next;
        }
        return next < spans.size() && spans[next].first <= t;
    }
};

} // namespace

channel_pair pair = DEFAULT_PAIR;

pulse_timing half_period(float frequency) {
    const std::int16_t delay = classic_half_period_ms(frequency);
    return {delay, ::flash_hz(std::int32_t{delay} * US_PER_MS, flash_timing::classic)};
}

float brightness_glide::at(std::int64_t session_us) const {
    if (session_us < start_us) {
        return from;
    }
    if (over_us <= 0 || session_us >= start_us + over_us) {
        return to;
    }
    const long double along =
        static_cast<long double>(session_us - start_us) / static_cast<long double>(over_us);
    return static_cast<float>(from + (static_cast<long double>(to) - from) * along);
}

bool brightness_glide::full(std::int64_t from_us, std::int64_t to_us) const {
    return at(from_us) >= 100 && at(to_us) >= 100;
}

void cycle_edges(const cycle_plan& c, std::vector<light_edge>& edges) {
    edges.clear();
    const std::int64_t h = c.half_us;
    const std::int64_t cycle = 2 * h;
    // Each eye's lit stretches; the right eye's, alternating, run past the
    // cycle's end unless the run ends with it.
    std::vector<std::pair<std::int64_t, std::int64_t>> left;
    std::vector<std::pair<std::int64_t, std::int64_t>> right;
    lit_spans(0, 0, c.lit_us, c, left);
    if (c.alternating) {
        lit_spans(-std::int64_t{c.carried_since_us}, 0, c.carried_us, c, right);
        const std::int64_t end = h + c.lit_us;
        lit_spans(h, h, c.last ? std::min(end, cycle) : end, c, right);
    } else {
        right = left;
    }
    std::vector<std::int64_t> times{0};
    for (const auto* spans : {&left, &right}) {
        for (const auto& [a, b] : *spans) {
            for (std::int64_t t : {a, b}) {
                if (t > 0 && t <= cycle) {
                    times.push_back(t);
                }
            }
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    lit_walk left_walk{left};
    lit_walk right_walk{right};
    for (std::int64_t t : times) {
        const lit_eyes lit{left_walk.at(t), right_walk.at(t)};
        if (edges.empty() || !(edges.back().lit == lit)) {
            edges.push_back({t, lit});
        }
    }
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
    return run_cycles(seconds, std::int32_t{delay_ms} * US_PER_MS);
}

std::uint32_t run_cycles(float seconds, std::int32_t half_us) {
    const long double run_us = static_cast<long double>(seconds) * US_PER_S;
    if (half_us <= 0 || !(run_us > 0)) {
        return 0;
    }
    // The smallest whole number of cycles that reaches run_us; the quotient is
    // only a first guess, the products are exact.
    const long double cycle_us = 2.0L * half_us;
    long double k = std::ceil(run_us / cycle_us);
    while (k > 0 && run_us <= (k - 1) * cycle_us) {
        --k;
    }
    while (run_us > k * cycle_us) {
        ++k;
    }
    return static_cast<std::uint32_t>(k);
}

planned_run plan_run(float frequency, float seconds, char style, flash_timing timing,
                     const light_shape& shape, std::int64_t start_us) {
    planned_run run{frequency, seconds, style, half_period(frequency), 0};
    run.clock = timing;
    run.half_us = half_period_us(frequency, timing);
    run.shape = shape;
    run.start_us = start_us;
    if (is_alternating(style) || is_simultaneous(style)) {
        run.cycles = run_cycles(seconds, run.half_us);
    }
    run.length_us = std::int64_t{run.cycles} * 2 * std::max(run.half_us, 0);
    return run;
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
    return strobe_run(plan_run(frequency, seconds, style, flash_timing::classic), after);
}

int strobe_run(const planned_run& run, light_after after) {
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
    return flash_cycles(run, after);
}

int flash_cycles(const planned_run& run, light_after after) {
    const bool alternating = is_alternating(run.style);
    if (run.half_us <= 0 || run.cycles == 0) {
        return 1; // a half-period of 0 or less could never end the run
    }
    const light_shape& shape = run.shape;
    const bool ramps = run.kind == run_kind::ramp;
    // Each cycle's edges are laid out while the cycle before flashes, after
    // its first write (the wait that follows takes the time up), and only
    // when the cycle differs from the one before.
    static std::vector<light_edge> layouts[2];
    int current = 0;
    ramp_walk walk = run.walk();
    cycle_plan cycle{};
    cycle.alternating = alternating;
    cycle.pwm_period_us = shape.pwm_period_us;
    cycle.brightness = shape.brightness;
    cycle.half_us = ramps ? walk.next() : run.half_us;
    cycle.lit_us = lit_us(cycle.half_us, shape.duty, run.clock);
    cycle.last = run.cycles == 1;
    cycle.session_us = run.start_us;
    if (cycle.half_us <= 0) {
        return 1;
    }
    cycle_edges(cycle, layouts[current]);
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
        announced.ramps = ramps;
        announced.ramp = run.walk();
        announced.duty_percent = shape.duty;
        announced.length_us = static_cast<std::uint64_t>(run.length_us);
        light_run_starts(announced);
        follow_run(run.flash_hz(), run.style, run.half_us, run.cycles, run.length_us, shape.duty,
                   shape.brightness.at(run.start_us));
    }
    const std::int64_t start_ns = follow_delivery_run(run);
    lit_eyes lit{};
    for (std::uint32_t done = 1; done <= run.cycles; ++done) {
        const std::vector<light_edge>& edges = layouts[current];
        const std::int64_t length = 2 * std::int64_t{cycle.half_us};
        cycle_plan next = cycle;
        int next_layout = current;
        std::int64_t t = 0;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const light_edge& edge = edges[i];
            if (edge.at_us > t) {
                sleep_us(static_cast<std::uint32_t>(edge.at_us - t));
                t = edge.at_us;
            }
            pair_change(pair, lit, edge.lit);
            if (delivery::active()) {
                delivery::edge_written(start_ns +
                                           (cycle.session_us - run.start_us + edge.at_us) * 1000,
                                       static_cast<std::int64_t>(monotonic_us()) * 1000,
                                       edge.lit.left, edge.lit.right);
            }
            lit = edge.lit;
            if (i == 0 && done < run.cycles) {
                next.half_us = ramps ? walk.next() : cycle.half_us;
                next.lit_us = lit_us(next.half_us, shape.duty, run.clock);
                next.carried_us = alternating ? std::max(cycle.lit_us - cycle.half_us, 0) : 0;
                next.carried_since_us = cycle.half_us;
                next.last = done + 1 == run.cycles;
                next.session_us = cycle.session_us + length;
                const std::int64_t next_length = 2 * std::int64_t{next.half_us};
                const bool alike =
                    next.half_us == cycle.half_us && next.lit_us == cycle.lit_us &&
                    next.last == cycle.last && next.carried_us == cycle.carried_us &&
                    next.carried_since_us == cycle.carried_since_us &&
                    shape.brightness.at(cycle.session_us - cycle.carried_since_us) ==
                        shape.brightness.at(next.session_us + next_length + next.lit_us);
                if (!alike && next.half_us > 0) {
                    next_layout = 1 - current;
                    cycle_edges(next, layouts[next_layout]);
                }
            }
        }
        if (length > t) {
            sleep_us(static_cast<std::uint32_t>(length - t));
        }
        if (esc_pressed()) {
            pair_change(pair, lit, {});
            light_run_cut(done);
            follow_cut(done);
            delivery::run_ends(static_cast<std::int64_t>(monotonic_us()) * 1000, done, true);
            return 0;
        }
        if (next.half_us <= 0) {
            break;
        }
        cycle = next;
        current = next_layout;
    }
    delivery::run_ends(static_cast<std::int64_t>(monotonic_us()) * 1000, run.cycles, false);
    return 1;
}

int rest_run(const planned_run& run) {
    light_rests();
    for (std::int64_t left = run.length_us; left > 0;) {
        const std::int64_t slice = std::min(left, REST_SLICE_US);
        sleep_us(static_cast<std::uint32_t>(slice));
        left -= slice;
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
