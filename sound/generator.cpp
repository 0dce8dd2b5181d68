#include "generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sound {

namespace {

constexpr long double NS_PER_SAMPLE = NS_PER_S / RATE;
constexpr long double FULL_SCALE = 32767;
constexpr double EDGE_NS = static_cast<double>(EDGE_S * NS_PER_S);

// Rises from 0 to 1 as u goes from 0 to 1, with no step at either end.
double raised_cosine(double u) { return (1 - std::cos(std::numbers::pi * u)) / 2; }

// What the light does at one moment.
struct light_now {
    bool in_run = false;
    double level = 0;           // of the sound, 0 to 1, for the fades
    double cycle = 0;           // how far through its flash cycle, 0 to 1
    double left = 0, right = 0; // how far each eye's pulse is up, 0 to 1
    double edge_ns = EDGE_NS;
};

// A pulse lit for lit_ns, at x_ns into it: up over the first edge, down over
// the last, so that it sounds only while the eye is lit.
double pulse(double x_ns, double lit_ns, double edge_ns) {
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
// sample left it, and starts again only when time went back more than a cycle.
void ramp_cycle(const scheduled_run& run, std::size_t index, ramp_place& place, long double into_us,
                long double& from_us, std::int32_t& half_us) {
    if (place.run != index || into_us < static_cast<long double>(place.before_from_us)) {
        place = ramp_place{};
        place.run = index;
        place.walk = run.ramp;
        place.half_us = place.walk.next();
    }
    if (place.before_half_us > 0 && into_us < static_cast<long double>(place.from_us)) {
        from_us = static_cast<long double>(place.before_from_us);
        half_us = place.before_half_us;
        return;
    }
    while (place.half_us > 0 && into_us >= static_cast<long double>(place.walk.at_us)) {
        const std::int32_t next = place.walk.next();
        if (next <= 0) {
            break;
        }
        place.before_from_us = place.from_us;
        place.before_half_us = place.half_us;
        place.from_us += 2 * static_cast<std::uint64_t>(place.half_us);
        place.half_us = next;
    }
    from_us = static_cast<long double>(place.from_us);
    half_us = place.half_us;
}

light_now light_at(const schedule& plan, std::size_t& cursor, ramp_place& place, long double t_ns) {
    light_now now;
    const auto& runs = plan.runs;
    while (cursor + 1 < runs.size() && runs[cursor + 1].start_ns <= t_ns) {
        ++cursor;
    }
    if (runs.empty() || t_ns < runs[cursor].start_ns) {
        return now;
    }
    const scheduled_run& last = runs[cursor];
    long double start = last.start_ns;
    std::int32_t half_period = last.half_period_us;
    std::int32_t lit_us = last.lit_us;
    bool alternating = last.alternating;
    now.in_run = true;
    const std::int64_t end = end_ns(last);
    if (t_ns >= end) {
        // Until it is known what follows, the light does what was expected.
        if (cursor + 1 < runs.size() || plan.resting || last.next_half_period_us <= 0) {
            now.in_run = false; // dark; the cycle goes on counting for the fade
            if (last.ramps) {
                // From the ramp's end, at about its last cycle's rate.
                start = static_cast<long double>(end);
                half_period = std::max(half_period_us(last.ramp.to_hz, last.ramp.timing), 1);
            }
        } else {
            start = end;
            half_period = last.next_half_period_us;
            lit_us = lit_us_of(half_period, last);
            alternating = last.next_alternating;
        }
    } else if (last.ramps) {
        long double from_us = 0;
        ramp_cycle(last, cursor, place, (t_ns - start) / 1000, from_us, half_period);
        start += from_us * 1000;
        lit_us = lit_us_of(half_period, last);
    }
    // Within a run double precision is plenty (a run of hours to well under
    // a nanosecond), and exact at whole microseconds.
    const double half = half_period * 1e3;
    const double lit = lit_us * 1e3;
    const auto into = static_cast<double>(t_ns - start);
    const double in_cycle = into - std::floor(into / (2 * half)) * (2 * half);
    now.cycle = in_cycle / (2 * half);
    if (!now.in_run) {
        now.level = static_cast<double>(level_after(last, t_ns));
        return now;
    }
    now.level = t_ns - last.fade_from_ns >= FADE_IN_S * NS_PER_S
                    ? 1.0 // most of the time: no division
                    : static_cast<double>(level_during(last, t_ns));
    now.edge_ns = std::min(EDGE_NS, lit / 2);
    // Each eye's pulse from the start of its half, lit_us long; the right
    // eye's, alternating, may run on into the next cycle.
    const double left = in_cycle < lit ? pulse(in_cycle, lit, now.edge_ns) : 0;
    if (alternating) {
        double x = in_cycle - half;
        if (x < 0) {
            x += 2 * half;
        }
        now.left = left;
        now.right = x < lit ? pulse(x, lit, now.edge_ns) : 0;
    } else {
        now.left = now.right = left;
    }
    return now;
}

// Moves value toward target by at most step: a change of plan that the
// output has already played past never makes a click.
double toward(double value, double target, double step) {
    return std::clamp(target, value - step, value + step);
}

std::int16_t to_sample(double x) {
    const double held = std::clamp(x, -32767.0, 32767.0);
    return static_cast<std::int16_t>(held >= 0 ? held + 0.5 : held - 0.5); // to nearest
}

// The sine at phase (in cycles), which then moves on by one sample at hz.
double advance(double& phase, long double hz) {
    double value = std::sin(2 * std::numbers::pi * phase);
    phase += static_cast<double>(hz / RATE);
    phase -= std::floor(phase);
    return value;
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

// The noises at t_ns, in sample units; each noise moves on only while heard.
double noise_at(session_sound& sound, long double t_ns) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double percent = sound.noise_percent[i].at(t_ns);
        if (percent > 0) {
            sum += static_cast<double>(FULL_SCALE) * percent / 100 * next_noise(sound.noises[i]);
        }
    }
    return sum;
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
    gen.kind = settings.kind;
    gen.carrier_hz = settings.carrier_hz;
    const int volume = std::clamp(settings.volume_percent, 0, 100);
    gen.amplitude = FULL_SCALE * volume / 100.0L;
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

long double next_sample_ns(const generator& gen) {
    return gen.origin_ns + static_cast<long double>(gen.sample) * NS_PER_S / RATE;
}

void retime(generator& gen, long double next_ns) {
    gen.origin_ns = next_ns - static_cast<long double>(gen.sample) * NS_PER_S / RATE;
}

void render(generator& gen, const schedule& plan, std::span<std::int16_t> out) {
    const auto fastest_fade = static_cast<double>(1 / (FADE_OUT_S * RATE)) * (1 + 1e-9);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2, ++gen.sample) {
        const long double t = next_sample_ns(gen);
        while (gen.session.marks < plan.sounds.size() &&
               plan.sounds[gen.session.marks].start_ns <= t) {
            take_mark(gen.session, plan.sounds[gen.session.marks++]);
            gen.follows_session = true;
        }
        const light_now light = light_at(plan, gen.cursor, gen.ramp, t);
        // As the plan says, but never faster than the fade-out: a change of
        // plan learnt late (Esc, or a start the output had already passed)
        // fades rather than clicks.
        gen.presence = toward(gen.presence, light.level, fastest_fade);
        const double shape = gen.presence == 1 ? 1.0 : raised_cosine(gen.presence);
        double left = 0;
        double right = 0;
        const double phase = gen.carrier_phase;
        if (gen.follows_session) {
            session_sound& s = gen.session;
            const double carrier = advance(gen.carrier_phase, s.carrier_hz.at(t));
            const double binaural = s.binaural.at(t);
            const double slope =
                std::numbers::pi / 2 * static_cast<double>(NS_PER_SAMPLE / light.edge_ns);
            gen.left_gate = toward(gen.left_gate, light.left, slope * (1 + 1e-9));
            gen.right_gate = toward(gen.right_gate, light.right, slope * (1 + 1e-9));
            const double beat_right = std::sin(2 * std::numbers::pi * (phase + light.cycle));
            left = binaural * carrier + (1 - binaural) * gen.left_gate * carrier;
            right = binaural * beat_right + (1 - binaural) * gen.right_gate * carrier;
            const double gain = s.gain.at(t);
            const double level = static_cast<double>(FULL_SCALE) *
                                 std::min(s.volume_percent.at(t) / 100 * gain, 1.0) *
                                 s.tones.at(t) * shape;
            const double noise = noise_at(s, t) * gain;
            out[i] = to_sample(level * left + noise);
            out[i + 1] = to_sample(level * right + noise);
            continue;
        }
        const double level = static_cast<double>(gen.amplitude) * shape;
        const double carrier = advance(gen.carrier_phase, gen.carrier_hz);
        if (gen.kind == sound_kind::binaural) {
            // The right ear leads the left by the light's own flash cycle, so
            // that the beat turns once per flash, in phase with it, and runs
            // on without a break from one run to the next (each run ends on
            // a whole cycle).
            left = carrier;
            right = std::sin(2 * std::numbers::pi * (phase + light.cycle));
        } else {
            // The steepest a raised-cosine edge ever climbs in one sample.
            const double slope =
                std::numbers::pi / 2 * static_cast<double>(NS_PER_SAMPLE / light.edge_ns);
            gen.left_gate = toward(gen.left_gate, light.left, slope * (1 + 1e-9));
            gen.right_gate = toward(gen.right_gate, light.right, slope * (1 + 1e-9));
            left = gen.left_gate * carrier;
            right = gen.right_gate * carrier;
        }
        out[i] = to_sample(level * left);
        out[i + 1] = to_sample(level * right);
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
            cycles += (gen.follows_session ? glide_area(gen.session.carrier_hz, a, b)
                                           : gen.carrier_hz * (b - a)) /
                      NS_PER_S;
        }
    };
    while (gen.session.marks < plan.sounds.size() && plan.sounds[gen.session.marks].start_ns < to) {
        const auto at =
            std::max(from, static_cast<long double>(plan.sounds[gen.session.marks].start_ns));
        turn(from, at);
        take_mark(gen.session, plan.sounds[gen.session.marks++]);
        gen.follows_session = true;
        from = at;
    }
    turn(from, to);
    gen.carrier_phase += static_cast<double>(cycles - std::floor(cycles));
    gen.carrier_phase -= std::floor(gen.carrier_phase);
    const light_now light = light_at(plan, gen.cursor, gen.ramp, to - NS_PER_S / RATE);
    gen.presence = light.level;
    gen.left_gate = light.left;
    gen.right_gate = light.right;
}

void forget_passed(generator& gen, schedule& plan) {
    const std::size_t runs = gen.cursor;
    if (runs > 0) {
        plan.runs.erase(plan.runs.begin(), plan.runs.begin() + static_cast<std::ptrdiff_t>(runs));
        gen.cursor = 0;
        constexpr auto NONE = static_cast<std::size_t>(-1);
        gen.ramp.run = gen.ramp.run != NONE && gen.ramp.run >= runs ? gen.ramp.run - runs : NONE;
    }
    if (gen.session.marks > 1) {
        const std::size_t marks = gen.session.marks - 1;
        plan.sounds.erase(plan.sounds.begin(),
                          plan.sounds.begin() + static_cast<std::ptrdiff_t>(marks));
        gen.session.marks = 1;
    }
}

} // namespace sound
