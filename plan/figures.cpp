#include "figures.h"

#include <algorithm>

namespace plan {

void session_figures::add_cycles(float hz, std::uint64_t us) {
    lowest = flashed ? std::min(lowest, hz) : hz;
    highest = flashed ? std::max(highest, hz) : hz;
    flashed = true;
    std::size_t b = std::size(BANDS) - 1;
    while (b > 0 && hz < BANDS[b].from_hz) {
        --b;
    }
    band_us[b] += us;
    if (hz >= SENSITIVE_FROM_HZ && hz <= SENSITIVE_TO_HZ) {
        sensitive_us += us;
    }
}

void session_figures::add(const planned_run& run) {
    real_us += static_cast<std::uint64_t>(run.length_us);
    if (!run.flashes()) {
        return;
    }
    if (run.kind == run_kind::ramp) {
        // Each stretch of one half-period, but for the time before the ramp
        // that its first cycle began in and after its end that its last one
        // would have run on (the exact timing's phase and cut).
        ramp_walk walk = run.walk();
        float pending_hz = 0;
        std::uint64_t pending_us = 0;
        bool first = true;
        for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
            if (pending_us > 0) {
                add_cycles(pending_hz, pending_us);
            }
            pending_hz = ::flash_hz(s.half_us, run.clock);
            pending_us =
                2 * static_cast<std::uint64_t>(s.half_us) * s.cycles - (first ? walk.phase_us : 0);
            first = false;
        }
        const auto end = static_cast<std::uint64_t>(run.length_us);
        if (walk.at_us > end) {
            pending_us -= std::min(pending_us, walk.at_us - end);
        }
        if (pending_us > 0) {
            add_cycles(pending_hz, pending_us);
        }
    } else {
        add_cycles(run.flash_hz(), static_cast<std::uint64_t>(run.length_us));
    }
    const float phase = run.shape.phase;
    least_phase = lit ? std::min(least_phase, phase) : phase;
    most_phase = lit ? std::max(most_phase, phase) : phase;
    waves |= 1u << static_cast<unsigned>(run.shape.wave);
    const brightness_glide& glide = run.shape.brightness;
    for (float b : {glide.at(run.start_us), glide.at(run.start_us + run.length_us)}) {
        dimmest = lit ? std::min(dimmest, b) : b;
        brightest = lit ? std::max(brightest, b) : b;
        lit = true;
    }
}

float mean_luminance(const light_shape& shape, float brightness_percent) {
    const long double share = shape.wave == wave_shape::square ? shape.duty / 100.0L : 0.5L;
    return static_cast<float>(share * brightness_percent);
}

namespace {

// Merges b, which follows a, into a.
void merge(chart_run& a, const chart_run& b) {
    a.length_us = b.start_us + b.length_us - a.start_us;
    a.to_frequency = b.to_frequency;
    a.ramp = false;
    a.cycles += b.cycles;
    a.runs += b.runs;
    a.lowest = std::min(a.lowest, b.lowest);
    a.highest = std::max(a.highest, b.highest);
}

void merge(chart_step& a, const chart_step& b) {
    a.length_us = b.start_us + b.length_us - a.start_us;
    a.steps += b.steps;
}

// Adds item to items, merged into the last one when both lie within one
// stretch of the resolution (a longer one stays whole and apart).
template <typename Item>
void add_at(std::vector<Item>& items, const Item& item, std::int64_t resolution_us) {
    const std::int64_t stretch = item.start_us / resolution_us;
    if (!items.empty() && items.back().start_us / resolution_us == stretch &&
        item.start_us + item.length_us <= (stretch + 1) * resolution_us) {
        merge(items.back(), item);
    } else {
        items.push_back(item);
    }
}

template <typename Item> void remerge(std::vector<Item>& items, std::int64_t resolution_us) {
    std::vector<Item> merged;
    merged.reserve(items.size() / 2 + 1);
    for (const Item& item : items) {
        add_at(merged, item, resolution_us);
    }
    items.swap(merged);
}

} // namespace

void session_chart::add(const planned_run& run, std::size_t step, bool step_begins) {
    if (step_begins) {
        add_at(steps, {run.start_us, 0, step}, resolution_us);
    }
    const std::int64_t end = run.start_us + run.length_us;
    if (!steps.empty()) {
        steps.back().length_us = end - steps.back().start_us;
    }
    real_us = std::max(real_us, end);
    if (run.flashes()) {
        const bool ramp = run.kind == run_kind::ramp;
        const float hz = run.flash_hz();
        const float to = ramp ? run.to_hz : hz;
        const float low = std::min(hz, to);
        const float high = std::max(hz, to);
        lowest = runs.empty() ? low : std::min(lowest, low);
        highest = runs.empty() ? high : std::max(highest, high);
        // Most runs of a long session merge into the stretch before: only
        // what a merge keeps is worked out for them.
        if (!runs.empty() && run.start_us < merge_until_us_ && end <= merge_until_us_) {
            chart_run& last = runs.back();
            last.length_us = end - last.start_us;
            last.to_frequency = to;
            last.ramp = false;
            last.cycles += run.cycles;
            last.runs += 1;
            last.lowest = std::min(last.lowest, low);
            last.highest = std::max(last.highest, high);
            return;
        }
        const float brightness = run.shape.brightness.at(run.start_us);
        chart_run item{run.start_us,
                       run.length_us,
                       hz,
                       to,
                       ramp,
                       is_alternating(run.style) ? 'A' : 'S',
                       run.half_us,
                       run.cycles,
                       run.shape.duty,
                       brightness,
                       step,
                       1,
                       low,
                       high,
                       run.shape.wave,
                       run.shape.phase,
                       mean_luminance(run.shape, brightness)};
        runs.push_back(item);
        merge_until_us_ = stretch_end(item.start_us);
        if (end > merge_until_us_) {
            merge_until_us_ = item.start_us; // a run longer than a stretch stays alone
        }
    }
    if (runs.size() > 2 * points_ || steps.size() > 2 * points_) {
        coarsen();
    }
}

std::int64_t session_chart::stretch_end(std::int64_t at_us) const {
    return (at_us / resolution_us + 1) * resolution_us;
}

void session_chart::coarsen() {
    while (runs.size() > 2 * points_ || steps.size() > 2 * points_) {
        resolution_us *= 2;
        remerge(runs, resolution_us);
        remerge(steps, resolution_us);
    }
    if (!runs.empty()) {
        const chart_run& last = runs.back();
        const std::int64_t until = stretch_end(last.start_us);
        merge_until_us_ = last.start_us + last.length_us <= until ? until : last.start_us;
    }
}

bool survey(const session_program& program, session_figures& figures, session_chart* chart,
            const std::atomic<bool>* stop) {
    constexpr std::uint32_t STOP_EVERY = 4096; // runs between looks at the stop
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        return false;
    }
    session_walk walk(program);
    planned_run run{};
    for (std::uint32_t n = 1; walk.next(run); ++n) {
        figures.add(run);
        if (chart != nullptr) {
            chart->add(run, walk.step(), walk.step_begins());
        }
        if (stop != nullptr && n % STOP_EVERY == 0 && stop->load(std::memory_order_relaxed)) {
            return false;
        }
    }
    return true;
}

std::int64_t step_length_us(const session_step& step, plan_place place) {
    const std::int64_t from = place.at_us;
    step_walk walk(step, place);
    planned_run run{};
    while (walk.next(run)) {
    }
    return place.at_us - from;
}

} // namespace plan
