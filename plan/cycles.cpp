#include "cycles.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plan {

namespace {

using spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The lit stretches of one eye from lit_from on (its lit edge) within
// [from, to), added to out: whole, or PWM periods from the lit edge.
void lit_spans(std::int64_t lit_from, std::int64_t from, std::int64_t to, const cycle_plan& c,
               spans& out) {
    if (to <= from) {
        return;
    }
    const std::int64_t base = c.session_us;
    if (c.brightness.full(base + from, base + to)) {
        out.emplace_back(from, to);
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
        if (!out.empty() && out.back().second == a) {
            out.back().second = b; // a period lit whole runs on into the next
        } else {
            out.emplace_back(a, b);
        }
    }
}

// Walks one eye's lit stretches (in time order, apart) through times that
// only grow: whether the eye is lit at each.
struct lit_walk {
    const spans& lit;
    std::size_t next = 0;
    bool at(std::int64_t t) {
        while (next < lit.size() && lit[next].second <= t) {
            ++next;
        }
        return next < lit.size() && lit[next].first <= t;
    }
};

} // namespace

void cycle_edges(const cycle_plan& c, std::vector<light_edge>& edges) {
    edges.clear();
    const std::int64_t h = c.half_us;
    const std::int64_t cycle = 2 * h;
    // Each eye's lit stretches; the right eye's, alternating, run past the
    // cycle's end unless the run ends with it.
    spans left;
    spans right;
    lit_spans(0, 0, c.lit_us, c, left);
    if (c.alternating) {
        lit_spans(-std::int64_t{c.carried_since_us}, 0, c.carried_us, c, right);
        const std::int64_t end = h + c.lit_us;
        lit_spans(h, h, c.last ? std::min(end, cycle) : end, c, right);
    } else {
        right = left;
    }
    std::vector<std::int64_t> times{0};
    for (const spans* eye : {&left, &right}) {
        for (const auto& [a, b] : *eye) {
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

namespace {

// Where the run's lit part of a cycle ends: at the cycle's end, or at the
// run's end within it.
std::int64_t lit_until(const planned_run& run, const cycle_plan& c) {
    const std::int64_t end = run.start_us + run.length_us - c.session_us;
    return run.clock == flash_timing::exact ? std::min(end, c.length_us()) : c.length_us();
}

} // namespace

cycle_walk::cycle_walk(const planned_run& run) : run_(&run), walk_(run.walk()) {
    const bool ramps = run.kind == run_kind::ramp;
    const bool exact = run.clock == flash_timing::exact;
    cycle_.alternating = is_alternating(run.style);
    cycle_.pwm_period_us = run.shape.pwm_period_us;
    cycle_.brightness = run.shape.brightness;
    cycle_.half_us = ramps ? walk_.next() : run.half_us;
    cycle_.lit_us = lit_us(cycle_.half_us, run.shape.duty, run.clock);
    // The exact timing's runs end where they are written to: the light goes
    // on into the next run, or the engine darkens it then.
    cycle_.last = !exact && run.cycles == 1;
    cycle_.session_us = run.start_us - run.phase_us;
    cycle_.from_us = run.phase_us;
    if (run.phase_us > 0 && cycle_.alternating) {
        // Begun within a cycle: the one before it had lit the right eye on.
        cycle_.carried_us = std::max(cycle_.lit_us - cycle_.half_us, 0);
        cycle_.carried_since_us = cycle_.half_us;
    }
    cycle_.until_us = lit_until(run, cycle_);
}

const cycle_plan& cycle_walk::next(std::uint32_t done) {
    const planned_run& run = *run_;
    const cycle_plan before = cycle_;
    cycle_plan& next = cycle_;
    next.half_us = run.kind == run_kind::ramp ? walk_.next() : before.half_us;
    next.lit_us = lit_us(next.half_us, run.shape.duty, run.clock);
    next.carried_us = before.alternating ? std::max(before.lit_us - before.half_us, 0) : 0;
    next.carried_since_us = before.half_us;
    next.last = run.clock != flash_timing::exact && done + 1 == run.cycles;
    next.session_us = before.session_us + before.length_us();
    next.from_us = 0;
    next.until_us = lit_until(run, next);
    // Alike but for its place in time, unless the brightness changes over the
    // stretch that either cycle's edges span.
    const brightness_glide& b = run.shape.brightness;
    same_ = next.half_us == before.half_us && next.lit_us == before.lit_us &&
            next.last == before.last && next.carried_us == before.carried_us &&
            next.carried_since_us == before.carried_since_us &&
            b.at(before.session_us - before.carried_since_us) ==
                b.at(next.session_us + next.length_us() + next.lit_us);
    return next;
}

} // namespace plan
