#include "generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace sound {

namespace {

constexpr long double NS_PER_SAMPLE_LD = NS_PER_S / RATE;
constexpr double NS_PER_SAMPLE = static_cast<double>(NS_PER_SAMPLE_LD);
constexpr double FULL_SCALE = 32767;
constexpr double EDGE_NS = static_cast<double>(EDGE_S * NS_PER_S);
constexpr std::uint64_t NO_END = std::numeric_limits<std::uint64_t>::max();

// The sine of a whole cycle in SINE_STEPS steps, read between them along a
// straight line: off by at most (2 pi / SINE_STEPS)^2 / 8 = 2.9e-7 of full
// scale (-130 dBFS), far below the 16-bit samples' rounding (-96 dBFS); the
// table's floats add at most 3e-8.
constexpr int SINE_STEPS = 4096;

struct sine_table {
    std::array<float, SINE_STEPS + 1> at{};
};

sine_table make_sine_table() {
    sine_table table;
    for (int i = 0; i <= SINE_STEPS; ++i) {
        table.at[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2 * std::numbers::pi_v<long double> * i / SINE_STEPS));
    }
    return table;
}

const sine_table SINE = make_sine_table();

// The fractional part of x >= 0 (below 2^31).
double fraction(double x) { return x - static_cast<double>(static_cast<std::int32_t>(x)); }

// sin(2 pi x) for x in 0 .. 1.
double sine(double x) {
    const double at = x * SINE_STEPS;
    const auto i = static_cast<std::int32_t>(at);
    const double between = at - static_cast<double>(i);
    const float* step = SINE.at.data() + i;
    return step[0] + between * (step[1] - step[0]);
}

// Rises from 0 to 1 as u goes from 0 to 1, with no step at either end:
// (1 - cos(pi u)) / 2, where cos(pi u) = sin(2 pi (u / 2 + 1 / 4)); exactly 0
// and 1 at the ends.
double raised_cosine(double u) { return (1 - sine(u / 2 + 0.25)) / 2; }

// A pulse lit for lit_ns, at x_ns into it: up over the first edge, down over
// the last, so that it sounds only while the eye is lit.
double square_pulse(double x_ns, double lit_ns, double edge_ns) {
    if (x_ns < edge_ns) {
        return raised_cosine(x_ns / edge_ns);
    }
    if (x_ns > lit_ns - edge_ns) {
        return raised_cosine((lit_ns - x_ns) / edge_ns);
    }
    return 1;
}

// The lit time of a cycle of a ramp, or of what follows it.
std::int32_t lit_us_of(std::int32_t half_us, const scheduled_run& run) {
    return lit_us(half_us, run.duty_percent, run.ramp.timing);
}

// The cycle of a ramp that into_us (from the ramp's start, before its end)
// falls in: its start and half-period. The walk goes on from where the last
// cycle left it, and starts again only when time went back more than a cycle.
// The place counts from where the ramp's first cycle began, phase_us before
// the ramp (the exact timing's phase carried on), so that it is never below 0.
void ramp_cycle(const scheduled_run& run, std::size_t index, ramp_place& place, long double into_us,
                long double& from_us, std::int32_t& half_us) {
    const auto phase = static_cast<long double>(run.ramp.phase_us);
    into_us += phase;
    if (place.run != index || into_us < static_cast<long double>(place.before_from_us)) {
        place = ramp_place{};
        place.run = index;
        place.walk = run.ramp;
        place.half_us = place.walk.next();
    }
    if (place.before_half_us > 0 && into_us < static_cast<long double>(place.from_us)) {
        from_us = static_cast<long double>(place.before_from_us) - phase;
        half_us = place.before_half_us;
        return;
    }
    while (place.half_us > 0 && into_us >= static_cast<long double>(place.walk.at_us) + phase) {
        const std::int32_t next = place.walk.next();
        if (next <= 0) {
            break;
        }
        place.before_from_us = place.from_us;
        place.before_half_us = place.half_us;
        place.from_us += 2 * static_cast<std::uint64_t>(place.half_us);
        place.half_us = next;
    }
    from_us = static_cast<long double>(place.from_us) - phase;
    half_us = place.half_us;
}

// The cycle of a steady grid of cycles from start_ns that t_ns falls in.
std::int64_t cycle_start(std::int64_t start_ns, std::int32_t half_us, long double t_ns) {
    const std::int64_t period = 2 * std::int64_t{half_us} * 1000;
    auto m = static_cast<std::int64_t>(
        std::floor((t_ns - static_cast<long double>(start_ns)) / static_cast<long double>(period)));
    m = std::max<std::int64_t>(m, 0);
    while (m > 0 && static_cast<long double>(start_ns + m * period) > t_ns) {
        --m;
    }
    while (static_cast<long double>(start_ns + (m + 1) * period) <= t_ns) {
        ++m;
    }
    return start_ns + m * period;
}

// What the light does at t_ns, and until when it does so (until_ns: the end
// of the cycle, or where a run begins or ends within it).
light_cycle light_at(const schedule& plan, std::size_t& cursor, ramp_place& place, long double t_ns,
                     long double& until_ns) {
    light_cycle now;
    const auto& runs = plan.runs;
    while (cursor + 1 < runs.size() && runs[cursor + 1].start_ns <= t_ns) {
        ++cursor;
    }
    until_ns = std::numeric_limits<long double>::infinity();
    if (runs.empty()) {
        return now;
    }
    if (t_ns < runs[cursor].start_ns) {
        until_ns = static_cast<long double>(runs[cursor].start_ns);
        return now;
    }
    const scheduled_run& last = runs[cursor];
    now.counting = true;
    now.in_run = true;
    bool alternating = last.alternating;
    float phase = last.phase_degrees;
    now.wave = last.wave;
    now.half_us = last.half_period_us;
    now.lit_us = last.lit_us;
    const std::int64_t end = end_ns(last);
    // Where the cycles count from: the first may have begun before the run.
    std::int64_t grid_start = last.start_ns - std::int64_t{last.phase_us} * 1000;
    if (t_ns >= end) {
        // Until it is known what follows, the light does what was expected.
        if (cursor + 1 < runs.size() || plan.resting || last.next_half_period_us <= 0) {
            now.in_run = false; // dark; the cycle goes on counting for the fade
            now.end_ns = end;
            now.level_at_end = static_cast<double>(level_during(last, end));
            if (last.ramps && last.ramp.timing == flash_timing::exact) {
                // The exact timing's ramp ends within its last cycle, which
                // goes on counting.
                long double from_us = 0;
                ramp_cycle(last, cursor, place, static_cast<long double>(last.length_us) - 0.5L,
                           from_us, now.half_us);
                grid_start = last.start_ns + static_cast<std::int64_t>(from_us) * 1000;
            } else if (last.ramps) {
                // From the ramp's end, at about its last cycle's rate.
                grid_start = end;
                now.half_us = std::max(half_period_us(last.ramp.to_hz, last.ramp.timing), 1);
            }
            if (cursor + 1 < runs.size()) {
                until_ns = static_cast<long double>(runs[cursor + 1].start_ns);
            }
        } else {
            grid_start = end - std::int64_t{last.next_phase_us} * 1000;
            now.half_us = last.next_half_period_us;
            now.lit_us = lit_us_of(now.half_us, last);
            alternating = last.next_alternating;
            phase = last.next_phase_degrees;
            now.wave = last.next_wave;
        }
        now.half_us = std::max(now.half_us, 1);
        now.start_ns = cycle_start(grid_start, now.half_us, t_ns);
    } else {
        if (last.ramps) {
            long double from_us = 0;
            ramp_cycle(last, cursor, place, (t_ns - static_cast<long double>(last.start_ns)) / 1000,
                       from_us, now.half_us);
            now.half_us = std::max(now.half_us, 1);
            now.start_ns = last.start_ns + static_cast<std::int64_t>(from_us) * 1000;
            now.lit_us = lit_us_of(now.half_us, last);
        } else {
            now.half_us = std::max(now.half_us, 1);
            now.start_ns = cycle_start(grid_start, now.half_us, t_ns);
        }
        until_ns = static_cast<long double>(end);
        // In a run the fade rises until full; then it is no longer part of it.
        if (t_ns - static_cast<long double>(last.fade_from_ns) < FADE_IN_S * NS_PER_S) {
            now.fade_from_ns = last.fade_from_ns;
        } else {
            now.fade_from_ns = std::numeric_limits<std::int64_t>::min();
        }
    }
    const std::int64_t cycle_end = now.start_ns + 2 * std::int64_t{now.half_us} * 1000;
    until_ns = std::min(until_ns, static_cast<long double>(cycle_end));
    now.right_from_us = static_cast<std::int32_t>(right_lag_us(
        2 * std::int64_t{now.half_us}, right_lag_degrees(alternating, phase), last.ramp.timing));
    return now;
}

// Moves value toward target by at most step: a change of plan that the
// output has already played past never makes a click.
double toward(double value, double target, double step) {
    return std::min(std::max(target, value - step), value + step);
}

// Both ears at once, left first (the processor's two-wide arithmetic).
typedef double ears __attribute__((vector_size(16)));
typedef std::int32_t ear_samples __attribute__((vector_size(8)));

// To the nearest 16-bit sample (halves away from 0), within full scale.
void to_samples(ears x, std::int16_t* out) {
    const ears most = {FULL_SCALE, FULL_SCALE};
    const ears half = {0.5, 0.5};
    ears held = x < -most ? -most : x;
    held = held > most ? most : held;
    held += held < 0 ? -half : half;
    const ear_samples whole = __builtin_convertvector(held, ear_samples);
    out[0] = static_cast<std::int16_t>(whole[0]);
    out[1] = static_cast<std::int16_t>(whole[1]);
}

glide steady(double value) { return {value, value, 0, 1}; }

// Sets g gliding to target from t_ns on, from where it is then.
void glide_to(glide& g, double target, long double t_ns, float over_s) {
    g = {g.at(t_ns), target, t_ns,
         static_cast<long double>(std::max(over_s, MIN_SOUND_GLIDE_S)) * NS_PER_S};
}

void take_mark(session_sound& sound, const sound_mark& mark) {
    const sound_change& c = mark.change;
    const auto t = static_cast<long double>(mark.start_ns);
    if (c.kind_set) {
        glide_to(sound.tones, c.tones ? 1 : 0, t, 0);
        if (c.tones) {
            glide_to(sound.binaural, c.kind == sound_kind::binaural ? 1 : 0, t, 0);
        }
    }
    if (c.carrier_set) {
        glide_to(sound.carrier_hz, c.carrier_hz, t, c.carrier_over_s);
    }
    if (c.volume_set) {
        glide_to(sound.volume_percent, c.volume_percent, t, c.volume_over_s);
    }
    if (c.gain_step_db != 0) {
        sound.gain_db = std::clamp(sound.gain_db + c.gain_step_db, LOWEST_GAIN_DB, HIGHEST_GAIN_DB);
        glide_to(sound.gain, std::pow(10.0, sound.gain_db / 20.0), t, 0);
    }
    if (c.noise_set) {
        for (int i = 0; i < 3; ++i) {
            const bool this_one = static_cast<int>(c.noise) == i + 1;
            glide_to(sound.noise_percent[i], this_one ? c.noise_percent : 0, t, 0);
        }
    }
}

long double sample_ns(const generator& gen, std::uint64_t n) {
    return gen.origin_ns + static_cast<long double>(n) * NS_PER_S / RATE;
}

// The first sample, from the next on, whose time is at or past t_ns.
std::uint64_t first_sample_at(const generator& gen, long double t_ns) {
    if (!(t_ns < static_cast<long double>(NO_END / 2) * NS_PER_SAMPLE_LD)) {
        return NO_END;
    }
    const long double guess = std::ceil((t_ns - gen.origin_ns) / NS_PER_SAMPLE_LD);
    std::uint64_t n = guess <= static_cast<long double>(gen.sample)
                          ? gen.sample
                          : static_cast<std::uint64_t>(guess);
    while (n > gen.sample && sample_ns(gen, n - 1) >= t_ns) {
        --n;
    }
    while (sample_ns(gen, n) < t_ns) {
        ++n;
    }
    return n;
}

// A glide along the stretch from sample first at t_ns: its value there and its
// step per sample; where it ends within the stretch, the stretch ends.
line line_of(const generator& gen, const glide& g, long double t_ns, std::uint64_t& end) {
    const long double glide_end = g.start_ns + g.over_ns;
    if (t_ns >= glide_end || g.from == g.to) {
        return {g.at(t_ns), 0};
    }
    end = std::min(end, first_sample_at(gen, glide_end));
    return {g.at(t_ns), (g.to - g.from) * static_cast<double>(NS_PER_SAMPLE_LD / g.over_ns)};
}

// The fade's level along the stretch.
line level_of(const light_cycle& light, long double t_ns) {
    if (!light.counting) {
        return {0, 0};
    }
    if (light.in_run) {
        if (light.fade_from_ns == std::numeric_limits<std::int64_t>::min()) {
            return {1, 0};
        }
        const long double into = t_ns - static_cast<long double>(light.fade_from_ns);
        return {static_cast<double>(into / (FADE_IN_S * NS_PER_S)),
                static_cast<double>(NS_PER_SAMPLE_LD / (FADE_IN_S * NS_PER_S))};
    }
    const long double after = t_ns - static_cast<long double>(light.end_ns);
    return {light.level_at_end - static_cast<double>(after / (FADE_OUT_S * NS_PER_S)),
            -static_cast<double>(NS_PER_SAMPLE_LD / (FADE_OUT_S * NS_PER_S))};
}

void note_plan(stretch& now, const schedule& plan) {
    now.runs = plan.runs.size();
    now.sounds = plan.sounds.size();
    now.resting = plan.resting;
    now.last_cycles = plan.runs.empty() ? 0 : plan.runs.back().cycles;
    now.last_length_us = plan.runs.empty() ? 0 : plan.runs.back().length_us;
}

bool plan_changed(const stretch& now, const schedule& plan) {
    return now.runs != plan.runs.size() || now.sounds != plan.sounds.size() ||
           now.resting != plan.resting ||
           (!plan.runs.empty() && (now.last_cycles != plan.runs.back().cycles ||
                                   now.last_length_us != plan.runs.back().length_us));
}

// Takes the sound marks due by t_ns; whether there were any.
bool take_marks(generator& gen, const schedule& plan, long double t_ns) {
    bool taken = false;
    while (gen.session.marks < plan.sounds.size() &&
           plan.sounds[gen.session.marks].start_ns <= t_ns) {
        take_mark(gen.session, plan.sounds[gen.session.marks++]);
        taken = true;
    }
    return taken;
}

// Where the stretch from the next sample ends, with the light as it is: at the
// end of the cycle (or where a run begins or ends), the next mark, the end
// of a glide.
std::uint64_t end_of(const generator& gen, const schedule& plan, long double light_end_ns) {
    std::uint64_t end = first_sample_at(gen, light_end_ns);
    if (gen.session.marks < plan.sounds.size()) {
        end = std::min(end, first_sample_at(gen, static_cast<long double>(
                                                     plan.sounds[gen.session.marks].start_ns)));
    }
    return std::max(end, gen.sample + 1);
}

// Lays out the stretch from the next sample on.
void lay_out(generator& gen, const schedule& plan) {
    const long double t = sample_ns(gen, gen.sample);
    take_marks(gen, plan, t);
    stretch& now = gen.now;
    long double light_end = 0;
    now.light = light_at(plan, gen.cursor, gen.ramp, t, light_end);
    now.first = gen.sample;
    now.end = end_of(gen, plan, light_end);
    now.x0_ns = now.light.counting
                    ? static_cast<double>(t - static_cast<long double>(now.light.start_ns))
                    : 0;
    now.level = level_of(now.light, t);
    // The right ear leads the left by how far the light is into its cycle.
    const double per_period = now.light.counting ? 1 / (2e3 * now.light.half_us) : 0;
    gen.beat_phase = fraction(gen.carrier_phase + now.x0_ns * per_period);
    const session_sound& s = gen.session;
    const line hz = line_of(gen, s.carrier_hz, t, now.end);
    now.carrier_step = {hz.value / RATE, hz.step / RATE};
    now.binaural = line_of(gen, s.binaural, t, now.end);
    now.volume = line_of(gen, s.volume_percent, t, now.end);
    now.tones = line_of(gen, s.tones, t, now.end);
    now.gain = line_of(gen, s.gain, t, now.end);
    for (int i = 0; i < 3; ++i) {
        const line percent = line_of(gen, s.noise_percent[i], t, now.end);
        now.noise[i] = {FULL_SCALE * percent.value / 100, FULL_SCALE * percent.step / 100};
    }
    note_plan(now, plan);
    gen.laid_out = true;
}

// The schedule changed under the stretch: a stretch whose light stays the same
// is kept (with its end moved), so that the samples do not depend on when the
// output heard of a run that does what was expected; otherwise it is laid out
// again from the next sample.
void follow_change(generator& gen, const schedule& plan) {
    const long double t = sample_ns(gen, gen.sample);
    if (gen.session.marks < plan.sounds.size() && plan.sounds[gen.session.marks].start_ns <= t) {
        lay_out(gen, plan);
        return;
    }
    std::size_t cursor = gen.cursor;
    ramp_place place = gen.ramp;
    long double light_end = 0;
    const light_cycle light = light_at(plan, cursor, place, t, light_end);
    if (!(light == gen.now.light)) {
        lay_out(gen, plan);
        return;
    }
    gen.cursor = cursor;
    gen.ramp = place;
    std::uint64_t end = end_of(gen, plan, light_end);
    // The glides are as they were; where one ends, the stretch still ends.
    const session_sound& s = gen.session;
    for (const glide* g : {&s.carrier_hz, &s.binaural, &s.volume_percent, &s.tones, &s.gain,
                           &s.noise_percent[0], &s.noise_percent[1], &s.noise_percent[2]}) {
        line_of(gen, *g, t, end);
    }
    gen.now.end = std::max(end, gen.sample + 1);
    note_plan(gen.now, plan);
}

constexpr std::size_t BLOCK = 256; // frames made at a time

// What a stretch's samples share, worked out once for each call of fill.
struct along {
    const stretch& now;
    double period = 0, half = 0, lit = 0, per_period = 0, edge = 0, slope = 0;
    // Where the right eye's lit time begins, and the way back to the cycle
    // before for a time ahead of it.
    double right_from = 0, right_back = 0;
    double cycle_step = 0; // of the light's cycle, per sample
    double fastest_fade = 0;
    double level = 0; // the tones' level when steady: FULL_SCALE at most
};

// How far an eye's pulse is up at x_ns into its lit time: the light's own
// shape. Square: lit for the lit time, with raised-cosine edges; sine: (1 -
// cos) / 2 over the cycle; triangle: up to the cycle's middle and down.
double pulse(const along& a, wave_shape wave, double x_ns) {
    switch (wave) {
    case wave_shape::sine:
        return (1 - sine(fraction(x_ns * a.per_period + 0.25))) / 2;
    case wave_shape::triangle:
        return std::clamp(1 - std::fabs(2 * x_ns * a.per_period - 1), 0.0, 1.0);
    case wave_shape::square:
        break;
    }
    return x_ns < a.lit ? square_pulse(x_ns, a.lit, a.edge) : 0;
}

// Makes count frames of tones along the stretch into out, each with noise[i]
// added, from the stretch's sample k on. Gated: the isochronic pulses are
// heard (the binaural share is not 1 throughout). Steady: the level, the
// binaural share, the volume and the gain stay as they are, at full presence.
template <bool GATED, bool STEADY>
void tones(generator& gen, const along& a, double k, const double* noise, std::int16_t* out,
           std::size_t count, bool catch_up) {
    const stretch& now = a.now;
    const light_cycle& light = now.light;
    double phase = gen.carrier_phase;
    double beat_phase = gen.beat_phase;
    double presence = gen.presence;
    double left_gate = gen.left_gate;
    double right_gate = gen.right_gate;
    const double binaural_steady = now.binaural.value;
    for (std::size_t i = 0; i < count; ++i, k += 1) {
        const double carrier = sine(phase);
        // The right ear leads the left by the light's own flash cycle, so
        // that the beat turns once per flash, in phase with it, and runs on
        // without a break from one run to the next (each run ends on a whole
        // cycle).
        const double beat = sine(beat_phase);
        const double step = now.carrier_step.at(k);
        // (A step is under a cycle but for a light faster than the samples.)
        phase += step;
        if (phase >= 1) {
            phase = fraction(phase);
        }
        beat_phase += step + a.cycle_step;
        if (beat_phase >= 1) {
            beat_phase = fraction(beat_phase);
        }
        double level = a.level;
        double binaural = binaural_steady;
        double gain = 1;
        if constexpr (!STEADY) {
            // As the plan says, but never faster than the fade-out: a change
            // of plan learnt late (Esc, or a start the output had already
            // passed) fades rather than clicks.
            presence = toward(presence, std::clamp(now.level.at(k), 0.0, 1.0), a.fastest_fade);
            const double shape = presence == 1 ? 1.0 : raised_cosine(presence);
            binaural = now.binaural.at(k);
            gain = now.gain.at(k);
            level =
                FULL_SCALE * std::min(now.volume.at(k) / 100 * gain, 1.0) * now.tones.at(k) * shape;
        }
        double left = binaural * carrier;
        double right = binaural * beat;
        if constexpr (GATED) {
            // Each eye's pulse from the start of its lit time, in the light's
            // shape; the right eye's, when it lags, may run on into the next
            // cycle.
            const double x = now.x0_ns + k * NS_PER_SAMPLE; // into the cycle
            double on_left = 0;
            double on_right = 0;
            if (light.in_run) {
                on_left = pulse(a, light.wave, x);
                if (a.right_from > 0) {
                    const double xr = x < a.right_from ? x + a.right_back : x - a.right_from;
                    on_right = pulse(a, light.wave, xr);
                } else {
                    on_right = on_left;
                }
            }
            if (catch_up && i == 0) {
                left_gate = on_left;
                right_gate = on_right;
            }
            left_gate = toward(left_gate, on_left, a.slope);
            right_gate = toward(right_gate, on_right, a.slope);
            left += (1 - binaural) * left_gate * carrier;
            right += (1 - binaural) * right_gate * carrier;
        }
        to_samples(ears{left, right} * level + noise[i], out + 2 * i);
    }
    gen.carrier_phase = phase;
    gen.beat_phase = beat_phase;
    gen.presence = presence;
    gen.left_gate = left_gate;
    gen.right_gate = right_gate;
}

// Makes count frames into out along the stretch.
void fill(generator& gen, std::int16_t* out, std::size_t count) {
    const stretch& now = gen.now;
    const light_cycle& light = now.light;
    along a{now};
    a.period = 2e3 * light.half_us;
    a.half = 1e3 * light.half_us;
    a.lit = 1e3 * light.lit_us;
    a.per_period = light.counting ? 1 / a.period : 0;
    a.cycle_step = NS_PER_SAMPLE * a.per_period;
    a.edge = light.in_run ? std::min(EDGE_NS, a.lit / 2) : EDGE_NS;
    a.right_from = 1e3 * light.right_from_us;
    a.right_back = a.period - a.right_from;
    // The steepest a raised-cosine edge, or the wave, ever climbs in one
    // sample.
    a.slope = std::numbers::pi / 2 * NS_PER_SAMPLE / a.edge * (1 + 1e-9);
    if (light.wave != wave_shape::square) {
        const double wave = light.wave == wave_shape::sine ? std::numbers::pi : 2;
        a.slope = std::max(a.slope, wave * a.per_period * NS_PER_SAMPLE * (1 + 1e-9));
    }
    a.fastest_fade = static_cast<double>(1 / (FADE_OUT_S * RATE)) * (1 + 1e-9);
    const bool gated = now.binaural.value != 1 || now.binaural.step != 0;
    const bool steady = gen.presence == 1 && now.level.value >= 1 && now.level.step >= 0 &&
                        now.binaural.step == 0 && now.volume.step == 0 && now.tones.step == 0 &&
                        now.gain.step == 0;
    a.level = FULL_SCALE * std::min(now.volume.value / 100 * now.gain.value, 1.0) * now.tones.value;
    // Heard only binaural, the gates need not follow the light; when they are
    // heard again they start where the light is (their share is 0 then).
    bool catch_up = gated && gen.gates_idle;
    gen.gates_idle = !gated;
    // The noises heard somewhere in the stretch.
    int heard[3];
    int noises = 0;
    for (int n = 0; n < 3; ++n) {
        if (now.noise[n].value > 0 || now.noise[n].step > 0) {
            heard[noises++] = n;
        }
    }
    double k = static_cast<double>(gen.sample - now.first);
    double noise[BLOCK];
    double unit[BLOCK];
    for (std::size_t done = 0; done < count;) {
        const std::size_t m = std::min(BLOCK, count - done);
        std::fill(noise, noise + m, 0.0);
        for (int h = 0; h < noises; ++h) {
            // A noise moves on only at the samples it is heard at: along a
            // straight line, those of one stretch of the block.
            const line& amount = now.noise[heard[h]];
            std::size_t from = 0;
            std::size_t to = m;
            while (from < to && !(amount.at(k + static_cast<double>(from)) > 0)) {
                ++from;
            }
            while (to > from && !(amount.at(k + static_cast<double>(to - 1)) > 0)) {
                --to;
            }
            fill_noise(gen.session.noises[heard[h]], std::span(unit + from, to - from));
            if (amount.step == 0) {
                for (std::size_t j = from; j < to; ++j) {
                    noise[j] += amount.value * unit[j];
                }
            } else {
                double at = amount.at(k + static_cast<double>(from));
                for (std::size_t j = from; j < to; ++j, at += amount.step) {
                    noise[j] += at * unit[j];
                }
            }
        }
        if (!steady || now.gain.value != 1) {
            double j = 0;
            for (std::size_t i = 0; i < m; ++i, j += 1) {
                noise[i] *= now.gain.at(k + j);
            }
        }
        std::int16_t* to = out + CHANNELS * done;
        if (gated) {
            steady ? tones<true, true>(gen, a, k, noise, to, m, catch_up)
                   : tones<true, false>(gen, a, k, noise, to, m, catch_up);
        } else {
            steady ? tones<false, true>(gen, a, k, noise, to, m, false)
                   : tones<false, false>(gen, a, k, noise, to, m, false);
        }
        catch_up = false;
        done += m;
        k += static_cast<double>(m);
    }
    gen.sample += count;
}

} // namespace

double glide::at(long double t_ns) const {
    if (t_ns >= start_ns + over_ns) {
        return to;
    }
    if (t_ns <= start_ns) {
        return from;
    }
    return from + (to - from) * static_cast<double>((t_ns - start_ns) / over_ns);
}

bool noise_heard(const generator& gen) {
    for (const glide& g : gen.session.noise_percent) {
        if (g.to > 0 || (g.from > 0 && next_sample_ns(gen) < g.start_ns + g.over_ns)) {
            return true;
        }
    }
    return false;
}

generator make_generator(const sound_settings& settings) {
    generator gen;
    const int volume = std::clamp(settings.volume_percent, 0, 100);
    session_sound& s = gen.session;
    s.carrier_hz = steady(settings.carrier_hz);
    s.volume_percent = steady(volume);
    s.binaural = steady(settings.kind == sound_kind::binaural ? 1 : 0);
    s.tones = steady(1);
    s.gain = steady(1);
    for (int i = 0; i < 3; ++i) {
        s.noise_percent[i] = steady(0);
        s.noises[i] = make_noise(static_cast<noise_colour>(i), 0x5eed + static_cast<unsigned>(i));
    }
    return gen;
}

long double next_sample_ns(const generator& gen) { return sample_ns(gen, gen.sample); }

void retime(generator& gen, long double next_ns) {
    gen.origin_ns = next_ns - static_cast<long double>(gen.sample) * NS_PER_S / RATE;
    gen.laid_out = false; // the stretch's samples have moved
}

void render(generator& gen, const schedule& plan, std::span<std::int16_t> out) {
    const std::size_t frames = out.size() / CHANNELS;
    for (std::size_t done = 0; done < frames;) {
        if (!gen.laid_out || gen.sample >= gen.now.end) {
            lay_out(gen, plan);
        } else if (plan_changed(gen.now, plan)) {
            follow_change(gen, plan);
        }
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(gen.now.end - gen.sample, frames - done));
        fill(gen, out.data() + CHANNELS * done, count);
        done += count;
    }
}

namespace {

// The area under a glide from a to b (its value times nanoseconds).
long double glide_area(const glide& g, long double a, long double b) {
    const long double end = g.start_ns + g.over_ns;
    long double area = 0;
    const auto piece = [&](long double from, long double to) {
        from = std::max(from, a);
        to = std::min(to, b);
        if (to > from) {
            area += (static_cast<long double>(g.at(from)) + g.at(to)) / 2 * (to - from);
        }
    };
    piece(a, g.start_ns);   // before it: its first value
    piece(g.start_ns, end); // along it: a straight line
    piece(end, b);          // after it: its last value
    return area;
}

} // namespace

void skip(generator& gen, const schedule& plan, std::uint64_t frames) {
    if (frames == 0) {
        return;
    }
    long double from = next_sample_ns(gen);
    gen.sample += frames;
    const long double to = next_sample_ns(gen); // the first sample after the skip
    long double cycles = 0;
    const auto turn = [&](long double a, long double b) {
        if (b > a) {
            cycles += glide_area(gen.session.carrier_hz, a, b) / NS_PER_S;
        }
    };
    while (gen.session.marks < plan.sounds.size() && plan.sounds[gen.session.marks].start_ns < to) {
        const auto at =
            std::max(from, static_cast<long double>(plan.sounds[gen.session.marks].start_ns));
        turn(from, at);
        take_mark(gen.session, plan.sounds[gen.session.marks++]);
        from = at;
    }
    turn(from, to);
    gen.carrier_phase =
        fraction(gen.carrier_phase + static_cast<double>(cycles - std::floor(cycles)));
    // The light's fade where the plan has it; the pulses rise afresh.
    long double until = 0;
    const long double last = to - NS_PER_S / RATE;
    const light_cycle light = light_at(plan, gen.cursor, gen.ramp, last, until);
    gen.presence = light.counting ? std::clamp(level_of(light, last).value, 0.0, 1.0) : 0;
    gen.left_gate = 0;
    gen.right_gate = 0;
    gen.gates_idle = false;
    gen.laid_out = false;
}

void forget_passed(generator& gen, schedule& plan) {
    const std::size_t runs = gen.cursor;
    if (runs > 0) {
        plan.runs.erase(plan.runs.begin(), plan.runs.begin() + static_cast<std::ptrdiff_t>(runs));
        gen.cursor = 0;
        constexpr auto NONE = static_cast<std::size_t>(-1);
        gen.ramp.run = gen.ramp.run != NONE && gen.ramp.run >= runs ? gen.ramp.run - runs : NONE;
        gen.now.runs -= std::min(gen.now.runs, runs); // the stretch's view of the schedule
    }
    if (gen.session.marks > 1) {
        const std::size_t marks = gen.session.marks - 1;
        plan.sounds.erase(plan.sounds.begin(),
                          plan.sounds.begin() + static_cast<std::ptrdiff_t>(marks));
        gen.session.marks = 1;
        gen.now.sounds -= std::min(gen.now.sounds, marks);
    }
}

} // namespace sound
