#include "cycles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plan {

namespace {

// A lit stretch of one eye: from, to, and its level (1 without levels).
struct span {
    std::int64_t from;
    std::int64_t to;
    std::uint32_t level;
};
using spans = std::vector<span>;

void add_span(spans& out, std::int64_t from, std::int64_t to, std::uint32_t level) {
    if (from >= to || level == 0) {
        return;
    }
    if (!out.empty() && out.back().to == from && out.back().level == level) {
        out.back().to = to; // a period lit whole runs on into the next
    } else {
        out.push_back({from, to, level});
    }
}

// A share of full light (0 to 1) in a device's steps, to the nearest.
std::uint32_t level_of(long double share, std::uint32_t steps) {
    const long double level = std::floor(share * static_cast<long double>(steps) + 0.5L);
    return static_cast<std::uint32_t>(std::clamp(level, 0.0L, static_cast<long double>(steps)));
}

// cos(2 pi x) at the table's steps, read between them along straight lines:
// off by at most (2 pi / COS_STEPS)^2 / 8 = 2.9e-7.
constexpr int COS_STEPS = 4096;

struct cos_table {
    long double at[COS_STEPS + 1];
};

const cos_table& cosines() {
    static const cos_table table = [] {
        cos_table t{};
        for (int i = 0; i <= COS_STEPS; ++i) {
            t.at[i] = std::cos(2 * std::numbers::pi_v<long double> * i / COS_STEPS);
        }
        return t;
    }();
    return table;
}

// cos(2 pi x) for x in 0 .. 1.
long double cos_turn(long double x) {
    const long double at = std::clamp(x, 0.0L, 1.0L) * COS_STEPS;
    const int i = std::min(static_cast<int>(at), COS_STEPS - 1);
    const long double* step = cosines().at + i;
    return step[0] + (at - i) * (step[1] - step[0]);
}

// sin(z) / z, for z from 0 to pi.
long double sinc(long double z) {
    if (z < 0.35L) { // the series, to well below the table's error
        const long double z2 = z * z;
        return 1 - z2 / 6 * (1 - z2 / 20 * (1 - z2 / 42));
    }
    return std::sin(z) / z;
}

// The lit stretches of one eye's lit time, begun at lit_from and lit_len
// long, within [from, to) (and no further than the cycle's end needs), added
// to out: whole, PWM periods from the lit edge, or a wave's periods.
void lit_spans(std::int64_t lit_from, std::int64_t lit_len, std::int64_t from, std::int64_t to,
               const cycle_plan& c, spans& out) {
    if (to <= from) {
        return;
    }
    const std::int64_t base = c.session_us;
    const std::int64_t period = std::max<std::int32_t>(c.pwm_period_us, 1);
    if (c.wave == wave_shape::square) {
        if (c.level_steps > 0) {
            // The device dims: the lit time is one level, the brightness at
            // its lit edge.
            const long double share = c.brightness.at(base + lit_from) / 100.0L;
            add_span(out, from, to, std::max<std::uint32_t>(level_of(share, c.level_steps), 1));
            return;
        }
        if (c.brightness.full(base + from, base + to)) {
            add_span(out, from, to, 1);
            return;
        }
        for (std::int64_t at = lit_from + (from - lit_from) / period * period; at < to;
             at += period) {
            const long double share = c.brightness.at(base + at) / 100.0L;
            const auto on =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(
                                             share * static_cast<long double>(period) + 0.5L)),
                                         1, period);
            add_span(out, std::max(at, from), std::min(at + on, to), 1);
        }
        return;
    }
    // A wave: each period at its mean over it, the last as long as is left.
    const std::int64_t end = lit_from + lit_len;
    const long double len = static_cast<long double>(lit_len);
    const std::int64_t horizon = c.length_us(); // what the cycle's edges reach
    for (std::int64_t at = lit_from + (from - lit_from) / period * period; at < to && at <= horizon;
         at += period) {
        const std::int64_t stop = std::min(at + period, end);
        const long double mean = wave_mean(c.wave, static_cast<long double>(at - lit_from) / len,
                                           static_cast<long double>(stop - lit_from) / len);
        const long double share = mean * c.brightness.at(base + at) / 100.0L;
        if (c.level_steps > 0) {
            add_span(out, std::max(at, from), std::min(stop, to), level_of(share, c.level_steps));
        } else {
            // Lit from the period's start, and in every other period up to
            // its end: the lit parts of two periods meet, so that a wave
            // makes half the edges, and no dark or lit stretch between them
            // is shorter than two periods' share of it.
            const std::int64_t on =
                std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(
                                             share * static_cast<long double>(stop - at) + 0.5L)),
                                         0, stop - at);
            const bool to_end = (at - lit_from) / period % 2 == 1;
            const std::int64_t a = to_end ? stop - on : at;
            add_span(out, std::max(a, from), std::min(a + on, to), 1);
        }
    }
}

// Walks one eye's lit stretches (in time order, apart) through times that
// only grow: its level at each (0 dark).
struct lit_walk {
    const spans& lit;
    std::size_t next = 0;
    std::uint32_t at(std::int64_t t) {
        while (next < lit.size() && lit[next].to <= t) {
            ++next;
        }
        return next < lit.size() && lit[next].from <= t ? lit[next].level : 0;
    }
};

} // namespace

long double wave_mean(wave_shape wave, long double from, long double to) {
    const long double d = to - from;
    if (!(d > 0)) {
        return 0;
    }
    switch (wave) {
    case wave_shape::sine: {
        // The mean of (1 - cos 2 pi x) / 2 from a to b: (1 - cos(2 pi m)
        // sinc(pi d)) / 2, m the middle and d the length.
        const long double mean =
            (1 - cos_turn((from + to) / 2) * sinc(std::numbers::pi_v<long double> * d)) / 2;
        return std::clamp(mean, 0.0L, 1.0L);
    }
    case wave_shape::triangle: {
        // Up as 2x to the middle, down as 2 - 2x after: its integral.
        const auto integral = [](long double x) {
            return x <= 0.5L ? x * x : 0.5L - (1 - x) * (1 - x);
        };
        return std::clamp((integral(to) - integral(from)) / d, 0.0L, 1.0L);
    }
    case wave_shape::square:
        break;
    }
    return 1;
}

void cycle_edges(const cycle_plan& c, std::vector<light_edge>& edges) {
    edges.clear();
    const std::int64_t cycle = c.length_us();
    const std::int64_t lit = c.lit_us;
    // Each eye's lit stretches; the right eye's, when it lags, run past the
    // cycle's end unless the run ends with it. (Kept for the next layout,
    // so that a run's cycles allocate nothing once the first is laid out.)
    static thread_local spans left;
    static thread_local spans right;
    left.clear();
    right.clear();
    lit_spans(0, lit, 0, lit, c, left);
    const bool lags = c.right_from_us > 0;
    if (lags) {
        lit_spans(-std::int64_t{c.carried_since_us},
                  std::int64_t{c.carried_since_us} + c.carried_us, 0, c.carried_us, c, right);
        const std::int64_t from = c.right_from_us;
        const std::int64_t end = from + lit;
        lit_spans(from, lit, from, c.last ? std::min(end, cycle) : end, c, right);
    }
    const spans& right_eye = lags ? right : left;
    // A wave's light goes on into the next cycle: it has no edge at the
    // cycle's end unless the run ends there.
    const bool ends = c.wave == wave_shape::square || c.last;
    static thread_local std::vector<std::int64_t> times;
    times.assign(1, 0);
    for (const spans* eye : {static_cast<const spans*>(&left), &right_eye}) {
        for (const span& s : *eye) {
            for (std::int64_t t : {s.from, s.to}) {
                if (t > 0 && (t < cycle || (t == cycle && ends))) {
                    times.push_back(t);
                }
            }
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    lit_walk left_walk{left};
    lit_walk right_walk{right_eye};
    const bool levels = c.level_steps > 0;
    for (std::int64_t t : times) {
        const std::uint32_t l = left_walk.at(t);
        const std::uint32_t r = right_walk.at(t);
        const light_edge edge{t, {l > 0, r > 0}, levels ? l : 0, levels ? r : 0};
        if (edges.empty() ||
            !(edges.back().lit == edge.lit && edges.back().left_level == edge.left_level &&
              edges.back().right_level == edge.right_level)) {
            edges.push_back(edge);
        }
    }
}

namespace {

// Where the run's lit part of a cycle ends: at the cycle's end, or at the
// run's end within it.
std::int64_t lit_until(const planned_run& run, const cycle_plan& c) {
    const std::int64_t end = run.start_us + run.length_us - c.session_us;
    return run.clock == flash_timing::exact ? std::min(end, c.length_us()) : c.length_us();
}

// Each eye's lit time in a cycle: a wave's is the whole cycle.
std::int32_t eye_lit_us(std::int32_t half_us, const planned_run& run) {
    return run.shape.wave == wave_shape::square ? lit_us(half_us, run.shape.duty, run.clock)
                                                : 2 * half_us;
}

// Where the right eye's lit time begins in a cycle of half_us.
std::int32_t right_from(std::int32_t half_us, const planned_run& run) {
    return static_cast<std::int32_t>(
        right_lag_us(2 * std::int64_t{half_us},
                     right_lag_degrees(is_alternating(run.style), run.shape.phase), run.clock));
}

// How much of a cycle's right eye's lit time runs on into the next one.
std::int32_t carried_on(const cycle_plan& c) {
    return c.right_from_us > 0
               ? std::max<std::int32_t>(c.right_from_us + c.lit_us - 2 * c.half_us, 0)
               : 0;
}

} // namespace

cycle_walk::cycle_walk(const planned_run& run, std::uint32_t level_steps)
    : run_(&run), walk_(run.walk()) {
    const bool ramps = run.kind == run_kind::ramp;
    const bool exact = run.clock == flash_timing::exact;
    cycle_.pwm_period_us = run.shape.pwm_period_us;
    cycle_.brightness = run.shape.brightness;
    cycle_.wave = run.shape.wave;
    cycle_.level_steps = level_steps;
    cycle_.half_us = ramps ? walk_.next() : run.half_us;
    cycle_.lit_us = eye_lit_us(cycle_.half_us, run);
    cycle_.right_from_us = right_from(cycle_.half_us, run);
    // The exact timing's runs end where they are written to: the light goes
    // on into the next run, or the engine darkens it then.
    cycle_.last = !exact && run.cycles == 1;
    cycle_.session_us = run.start_us - run.phase_us;
    cycle_.from_us = run.phase_us;
    if (run.phase_us > 0 && cycle_.right_from_us > 0) {
        // Begun within a cycle: the one before it had lit the right eye on.
        cycle_.carried_us = carried_on(cycle_);
        cycle_.carried_since_us = 2 * cycle_.half_us - cycle_.right_from_us;
    }
    cycle_.until_us = lit_until(run, cycle_);
}

const cycle_plan& cycle_walk::next(std::uint32_t done) {
    const planned_run& run = *run_;
    const cycle_plan before = cycle_;
    cycle_plan& next = cycle_;
    next.half_us = run.kind == run_kind::ramp ? walk_.next() : before.half_us;
    next.lit_us = eye_lit_us(next.half_us, run);
    next.right_from_us = right_from(next.half_us, run);
    next.carried_us = carried_on(before);
    next.carried_since_us =
        before.right_from_us > 0 ? 2 * before.half_us - before.right_from_us : before.half_us;
    next.last = run.clock != flash_timing::exact && done + 1 == run.cycles;
    next.session_us = before.session_us + before.length_us();
    next.from_us = 0;
    next.until_us = lit_until(run, next);
    // Alike but for its place in time, unless the brightness changes over the
    // stretch that either cycle's edges span.
    const brightness_glide& b = run.shape.brightness;
    same_ = next.half_us == before.half_us && next.lit_us == before.lit_us &&
            next.right_from_us == before.right_from_us && next.last == before.last &&
            next.carried_us == before.carried_us &&
            next.carried_since_us == before.carried_since_us &&
            b.at(before.session_us - before.carried_since_us) ==
                b.at(next.session_us + next.length_us() + next.lit_us);
    return next;
}

} // namespace plan
