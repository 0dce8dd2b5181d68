/*
 * Boils a session down to summary figures and, on request, to a chart whose lists are kept
 * bounded. survey walks the program once and hands each planned run first to the figures, then to
 * the chart, so both rely on runs coming in time order. The chart draws each sound and brightness
 * lane up to a remembered time and continues from there, and finish must follow the last run to
 * draw what is still open. When a list outgrows its limit, the resolution doubles and neighbours
 * within one stretch of time are merged.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace plan {

void session_figures::add_cycles(float hz, std::uint64_t us) {
    // The flag tells whether the extremes hold anything yet, so it is set only after both have
    // been seeded or compared.
    lowest = flashed ? std::min(lowest, hz) : hz;
    highest = flashed ? std::max(highest, hz) : hz;
    flashed = true;
    // Searches down from the top band for the first that starts at or below hz, so BANDS must be
    // in ascending order. Band 0 takes whatever lies below the others.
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
    // Rests count towards the real time but towards none of the figures below.
    real_us += static_cast<std::uint64_t>(run.length_us);
    if (!run.flashes()) {
        return;
    }
    if (run.kind == run_kind::ramp) {
        // Each stretch of one half-period, but for the time before the ramp
        // that its first cycle began in and after its end that its last one
        // would have run on (the exact timing's phase and cut).
        ramp_walk walk = run.walk();
        // Each stretch is held back until the next one is known, because only the last is cut at
        // the run's end and the walk shows which that is only once it is over.
        float pending_hz = 0;
        std::uint64_t pending_us = 0;
        bool first = true;
        for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
            if (pending_us > 0) {
                add_cycles(pending_hz, pending_us);
            }
            pending_hz = ::flash_hz(s.half_us, run.clock);
            // Ten cycles of half_us 50,000 make 1,000,000 us; with a phase of 30,000 the first
            // stretch counts 970,000. The subtraction is unsigned, so the phase must not exceed
            // the first stretch.
            pending_us =
                2 * static_cast<std::uint64_t>(s.half_us) * s.cycles - (first ? walk.phase_us : 0);
            first = false;
        }
        const auto end = static_cast<std::uint64_t>(run.length_us);
        // The walk ends with a whole cycle, which may lie past the run's end: at 1,020,000 against
        // 1,000,000, the last stretch loses 20,000 us. The min keeps the unsigned value from
        // wrapping.
        if (walk.at_us > end) {
            pending_us -= std::min(pending_us, walk.at_us - end);
        }
        if (pending_us > 0) {
            add_cycles(pending_hz, pending_us);
        }
    } else {
        add_cycles(run.flash_hz(), static_cast<std::uint64_t>(run.length_us));
    }
    // The phase must be handled before the brightness loop: that loop sets lit, which here still
    // tells whether an earlier run has flashed.
    const float phase = run.shape.phase;
    least_phase = lit ? std::min(least_phase, phase) : phase;
    most_phase = lit ? std::max(most_phase, phase) : phase;
    // One bit for each wave shape, so a shape met again changes nothing.
    waves |= 1u << static_cast<unsigned>(run.shape.wave);
    const brightness_glide& glide = run.shape.brightness;
    // Looking at both ends is enough as long as the glide goes one way between them. On the first
    // flashing run the start seeds both extremes and the end is compared with it.
    for (float b : {glide.at(run.start_us), glide.at(run.start_us + run.length_us)}) {
        dimmest = lit ? std::min(dimmest, b) : b;
        brightest = lit ? std::max(brightest, b) : b;
        lit = true;
    }
}

float mean_luminance(const light_shape& shape, float brightness_percent) {
    // A square wave is lit for its duty, while a sine or triangle averages one half over its
    // cycle. At brightness 50, a square wave of duty 30 gives 15 and a sine gives 25.
    const long double share = shape.wave == wave_shape::square ? shape.duty / 100.0L : 0.5L;
    return static_cast<float>(share * brightness_percent);
}

namespace {

// Merges b, which follows a, into a.
void merge(chart_run& a, const chart_run& b) {
    // The length reaches from a's start to b's end, so a rest between the two is included. What
    // isn't touched here, such as duty, brightness and step, stays that of the first run.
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

void merge(lane_stretch& a, const lane_stretch& b) {
    a.length_us = b.start_us + b.length_us - a.start_us;
    a.to = b.to;
    // The extremes keep peaks that the two ends lose: 10 to 90 merged with 90 to 20 reads 10 to
    // 20, with a highest of 90.
    a.lowest = std::min(a.lowest, b.lowest);
    a.highest = std::max(a.highest, b.highest);
    a.stretches += b.stretches;
}

// b goes on as a went: of one kind, from where a ended, along a's line.
bool goes_on(const lane_stretch& a, const lane_stretch& b) {
    // A stretch merged from several is no longer one straight line, so nothing may extend it as
    // such. Both lengths must be above zero for the slopes below; chart_lane::add drops empty
    // stretches.
    if (a.kind != b.kind || a.start_us + a.length_us != b.start_us || a.to != b.from ||
        a.stretches != 1) {
        return false;
    }
    const long double slope_a = (static_cast<long double>(a.to) - a.from) / a.length_us;
    const long double slope_b = (static_cast<long double>(b.to) - b.from) / b.length_us;
    // The slopes may differ by one part in ten thousand of the steeper one, which absorbs float
    // rounding. The floor keeps a tiny tolerance for lines that are all but flat.
    const long double scale = std::max({std::fabs(slope_a), std::fabs(slope_b), 1e-12L});
    return std::fabs(slope_a - slope_b) <= scale * 1e-4L;
}

// Adds item to items, merged into the last one when both lie within one
// stretch of the resolution (a longer one stays whole and apart).
template <typename Item>
void add_at(std::vector<Item>& items, const Item& item, std::int64_t resolution_us) {
    // Stretches lie on a fixed grid from time 0. At a resolution of 1000, an item from 1200 to
    // 1700 joins one that began at 1000, but an item from 1200 to 2100 crosses 2000 and is added
    // apart.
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

std::int64_t glide_us(float seconds) {
    return static_cast<std::int64_t>(
        std::llround(static_cast<long double>(std::max(seconds, MIN_SOUND_GLIDE_S)) * 1e6L));
}

// The glide g from its value at at_us to `to` over `seconds` (at least the
// sound's shortest glide).
void glide_to(setting_glide& g, float to, std::int64_t at_us, float seconds) {
    // The old glide is read before it is overwritten, so the new one starts at the value reached
    // and the lane doesn't jump.
    g = {g.at(at_us), to, at_us, glide_us(seconds)};
}

// The setting g from from_us to to_us into lane, a glide that ends on the
// way a stretch of its own before the value held.
void draw(chart_lane& lane, const setting_glide& g, std::int64_t from_us, std::int64_t to_us,
          std::uint8_t kind, std::int64_t resolution_us, float scale = 1) {
    // A glide from 0 to 80 that ends halfway through the time drawn becomes a rise to 80 and then
    // a flat stretch. Drawn as one, it would seem to rise all the way.
    const std::int64_t glide_end = g.start_us + g.over_us;
    if (from_us < glide_end && glide_end < to_us) {
        lane.add(from_us, glide_end, g.at(from_us) * scale, g.to * scale, kind, resolution_us);
        from_us = glide_end;
    }
    lane.add(from_us, to_us, g.at(from_us) * scale, g.at(to_us) * scale, kind, resolution_us);
}

} // namespace

void chart_lane::add(std::int64_t start_us, std::int64_t end_us, float from, float to,
                     std::uint8_t kind, std::int64_t resolution_us) {
    if (end_us <= start_us) {
        return;
    }
    const lane_stretch item{start_us,           end_us - start_us,  from, to, kind,
                            std::min(from, to), std::max(from, to), 1};
    // A straight continuation is joined whatever the resolution, so a glide drawn piece by piece,
    // run after run, stays one stretch.
    if (!stretches.empty() && goes_on(stretches.back(), item)) {
        lane_stretch& last = stretches.back();
        last.length_us = end_us - last.start_us;
        last.to = to;
        last.lowest = std::min(last.lowest, item.lowest);
        last.highest = std::max(last.highest, item.highest);
        return;
    }
    add_at(stretches, item, resolution_us);
}

void session_chart::draw_sound(std::int64_t until_us) {
    if (!sounds || until_us <= sound_.drawn_us) {
        return;
    }
    const std::int64_t from = sound_.drawn_us;
    // 0 stands for no tones, so the kinds are shifted up by one to keep the first of them distinct
    // from it.
    const auto kind =
        static_cast<std::uint8_t>(sound_.tones ? static_cast<int>(sound_.kind) + 1 : 0);
    draw(carrier, sound_.carrier, from, until_us, kind, resolution_us);
    // Without tones the volume is drawn as 0, while its glide is kept as it is for when tones
    // return.
    draw(volume, sound_.volume, from, until_us, kind, resolution_us, sound_.tones ? 1 : 0);
    draw(noise, sound_.noise, from, until_us, static_cast<std::uint8_t>(sound_.colour),
         resolution_us);
    sound_.drawn_us = until_us;
}

// A rest's run carries no shape: the brightness glides on through it as it
// did before, unless a new glide begins with the rest's step, as the run
// after the rest shows.
void session_chart::draw_brightness(const planned_run& run) {
    if (run.kind == run_kind::rest) {
        return;
    }
    const setting_glide& glide = run.shape.brightness;
    // With the lane drawn to 10 s and a run after a rest at 15 s, a glide begun at 12 s leaves the
    // old one in force from 10 to 12 s. A glide begun at 10 s or earlier covers the whole gap
    // itself.
    if (brightness_drawn_us_ < run.start_us && glide.start_us > brightness_drawn_us_) {
        draw(brightness, brightness_glide_, brightness_drawn_us_, glide.start_us, 0, resolution_us);
        brightness_drawn_us_ = glide.start_us;
    }
    draw(brightness, glide, brightness_drawn_us_, run.start_us + run.length_us, 0, resolution_us);
    brightness_drawn_us_ = run.start_us + run.length_us;
    brightness_glide_ = glide;
}

void session_chart::finish() {
    // A session may end in a rest, which draws no brightness, and the sound is otherwise drawn
    // only when a step changes it. Both lanes are brought up to the session's end here.
    draw(brightness, brightness_glide_, brightness_drawn_us_, real_us, 0, resolution_us);
    brightness_drawn_us_ = real_us;
    draw_sound(real_us);
}

void session_chart::add(const planned_run& run, std::size_t step, bool step_begins,
                        const sound_change* sound) {
    if (sound != nullptr && sounds) {
        // The sound up to the step's start as it was, then as the step changes it.
        draw_sound(run.start_us);
        if (sound->kind_set) {
            sound_.tones = sound->tones;
            sound_.kind = sound->tones ? sound->kind : sound_.kind;
        }
        if (sound->carrier_set) {
            glide_to(sound_.carrier, sound->carrier_hz, run.start_us, sound->carrier_over_s);
        }
        if (sound->volume_set) {
            glide_to(sound_.volume, sound->volume_percent, run.start_us, sound->volume_over_s);
        }
        if (sound->noise_set) {
            // Another colour starts from silence, as the generator's noises are apart.
            if (sound->noise != sound_.colour) {
                // glide_to then starts from this 0 rather than from the old colour's level. The
                // same colour again glides from the level it has.
                sound_.noise = {0, 0, run.start_us, 0};
            }
            sound_.colour = sound->noise;
            glide_to(sound_.noise, sound->noise == noise_kind::off ? 0 : sound->noise_percent,
                     run.start_us, 0);
        }
    }
    draw_brightness(run);
    if (step_begins) {
        // A step enters with no length and grows below with each of its runs, rests included.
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
            // No later run starts before this one, so the shortcut's test fails for all that
            // follow until another run is added.
            merge_until_us_ = item.start_us; // a run longer than a stretch stays alone
        }
    }
    if (too_many()) {
        coarsen();
    }
}

bool session_chart::too_many() const {
    const std::size_t most = 2 * points_;
    return runs.size() > most || steps.size() > most || brightness.stretches.size() > most ||
           carrier.stretches.size() > most || volume.stretches.size() > most ||
           noise.stretches.size() > most;
}

std::int64_t session_chart::stretch_end(std::int64_t at_us) const {
    // The end is exclusive: at a resolution of 1000, both 1200 and 1999 give 2000, and 2000 gives
    // 3000.
    return (at_us / resolution_us + 1) * resolution_us;
}

void session_chart::coarsen() {
    // Each doubled stretch covers exactly two old ones, so what was merged before still fits.
    // points_ must be above zero, since a list that holds anything never shrinks below one item.
    while (too_many()) {
        resolution_us *= 2;
        remerge(runs, resolution_us);
        remerge(steps, resolution_us);
        for (chart_lane* lane : {&brightness, &carrier, &volume, &noise}) {
            remerge(lane->stretches, resolution_us);
        }
    }
    if (!runs.empty()) {
        // The merge limit was worked out at the old resolution. For a last run from 2200 to 2700,
        // going from 1000 to 2000 moves it from 3000 to 4000.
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
    if (chart != nullptr) {
        // Set before the first run, because the chart ignores sound changes and draws no sound
        // lanes without it.
        chart->sounds = !program.sounds.empty();
    }
    for (std::uint32_t n = 1; walk.next(run); ++n) {
        figures.add(run);
        if (chart != nullptr) {
            const session_step& step = program.steps[walk.step()];
            // A step's sound counts from 1, with 0 for none, and a number past the list is
            // ignored. It is passed only with the step's first run, or each further run would
            // start the glides anew.
            const bool changes =
                walk.step_begins() && step.sound > 0 && step.sound <= program.sounds.size();
            chart->add(run, walk.step(), walk.step_begins(),
                       changes ? &program.sounds[step.sound - 1] : nullptr);
        }
        // A relaxed load is enough, as the flag only asks to stop and hands over no other data. On
        // false, the figures and chart cover just the runs so far and the chart is not finished.
        if (stop != nullptr && n % STOP_EVERY == 0 && stop->load(std::memory_order_relaxed)) {
            return false;
        }
    }
    if (chart != nullptr) {
        chart->finish();
    }
    return true;
}

std::int64_t step_length_us(const session_step& step, plan_place place) {
    // The walk moves place on as it goes, so the start is noted first. place is a copy, which
    // leaves the caller's own unchanged.
    const std::int64_t from = place.at_us;
    step_walk walk(step, place);
    planned_run run{};
    while (walk.next(run)) {
    }
    return place.at_us - from;
}

} // namespace plan
