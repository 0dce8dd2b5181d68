#include "schedule.h"

#include <algorithm>

namespace sound {

namespace {

constexpr std::int64_t NS_PER_MS = 1'000'000;
constexpr std::int64_t NS_PER_US = 1'000;

// How long the first cycles of a ramp last.
std::uint64_t ramp_length_us(ramp_walk walk, std::uint32_t cycles) {
    for (std::uint32_t i = 0; i < cycles && walk.next() > 0; ++i) {
    }
    return walk.at_us;
}

// Later than this after the end of the last run, a run starts afresh.
constexpr std::int64_t CONTINUES_WITHIN_NS = 2 * NS_PER_MS;

} // namespace

std::int64_t end_ns(const scheduled_run& run) {
    if (run.ramps || run.length_us != 0) {
        return run.start_ns + static_cast<std::int64_t>(run.length_us) * NS_PER_US;
    }
    return run.start_ns + std::int64_t{run.cycles} * 2 * run.half_period_us * NS_PER_US;
}

// When something announced at now_ns starts: at the end of the last run
// when that is a moment ago or still to come.
std::int64_t start_after(const schedule& plan, std::int64_t now_ns) {
    if (!plan.runs.empty()) {
        const std::int64_t last_end = end_ns(plan.runs.back());
        if (now_ns - last_end < CONTINUES_WITHIN_NS) {
            return last_end;
        }
    }
    return now_ns;
}

void add_run(schedule& plan, std::int64_t now_ns, const light_run& run) {
    // Straight after a run the sound goes on; after a pause it fades in again
    // from what is left of the fade-out.
    const std::int64_t start = run.grid_start_us != 0
                                   ? static_cast<std::int64_t>(run.grid_start_us) * NS_PER_US
                                   : start_after(plan, now_ns);
    std::int64_t fade_from = start;
    if (!plan.runs.empty()) {
        const scheduled_run& last = plan.runs.back();
        fade_from =
            start - static_cast<std::int64_t>(level_after(last, start) * FADE_IN_S * NS_PER_S);
    }
    plan.runs.push_back(
        {start, run.half_period_us, run.alternating, run.cycles, run.next_half_period_us,
         run.next_alternating, run.lit_us > 0 ? run.lit_us : run.half_period_us, run.ramps,
         run.ramp, run.duty_percent, run.length_us, fade_from, run.phase_us, run.next_phase_us,
         run.wave, run.phase_degrees, run.next_wave, run.next_phase_degrees});
    plan.resting = false;
}

long double level_during(const scheduled_run& run, long double t_ns) {
    return std::clamp((t_ns - run.fade_from_ns) / (FADE_IN_S * NS_PER_S), 0.0L, 1.0L);
}

long double level_after(const scheduled_run& run, long double t_ns) {
    const auto end = static_cast<long double>(end_ns(run));
    return std::max(0.0L, level_during(run, end) - (t_ns - end) / (FADE_OUT_S * NS_PER_S));
}

void cut_last_run(schedule& plan, std::uint32_t cycles_done) {
    if (!plan.runs.empty() && cycles_done < plan.runs.back().cycles) {
        scheduled_run& last = plan.runs.back();
        last.cycles = cycles_done;
        if (last.ramps) {
            last.length_us = ramp_length_us(last.ramp, cycles_done);
        } else if (last.length_us != 0) {
            last.length_us = static_cast<std::uint64_t>(std::max<std::int64_t>(
                std::int64_t{cycles_done} * 2 * last.half_period_us - last.phase_us, 0));
        }
    }
}

void rest(schedule& plan) { plan.resting = true; }

void change_sound(schedule& plan, std::int64_t now_ns, const sound_change& change) {
    std::int64_t start = change.gain_step_db != 0 ? now_ns : start_after(plan, now_ns);
    if (!plan.sounds.empty()) {
        start = std::max(start, plan.sounds.back().start_ns); // in order of time
    }
    plan.sounds.push_back({start, change});
}

void catch_up(schedule& copy, const schedule& plan) {
    const std::size_t kept = std::min(copy.runs.size(), plan.runs.size());
    copy.runs.resize(kept == 0 ? 0 : kept - 1);
    copy.runs.insert(copy.runs.end(),
                     plan.runs.begin() + static_cast<std::ptrdiff_t>(copy.runs.size()),
                     plan.runs.end());
    copy.resting = plan.resting;
    copy.sounds.insert(copy.sounds.end(),
                       plan.sounds.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(copy.sounds.size(), plan.sounds.size())),
                       plan.sounds.end());
}

} // namespace sound
