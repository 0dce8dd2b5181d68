// A session's sound changes as the generator makes them: each glides, none
// clicks, and a schedule without them sounds as it always did.
#include "generator.h"
#include "rendered.h"
#include "schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

// Ten seconds of a 10 Hz simultaneous strobe run from 0, with the changes.
sound::schedule ten_seconds(const std::vector<sound::sound_mark>& marks) {
    // (Announced during the run, a change would wait for its end.)
    sound::schedule plan;
    for (const sound::sound_mark& mark : marks) {
        sound::change_sound(plan, mark.start_ns, mark.change);
    }
    light_run run{50'000, false, 100, 0, false, 50'000};
    sound::add_run(plan, 0, run);
    sound::rest(plan);
    return plan;
}

stereo render_seconds(const sound::schedule& plan, const sound_settings& settings, int seconds) {
    sound::generator gen = sound::make_generator(settings);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 48000 * 2);
    sound::render(gen, plan, samples);
    stereo out;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        out.left.push_back(samples[i]);
        out.right.push_back(samples[i + 1]);
    }
    return out;
}

sound_change volume_to(float percent) {
    sound_change c;
    c.volume_set = true;
    c.volume_percent = percent;
    return c;
}

// Each change at once (no over) glides over 20 ms: no sample steps further
// than a sine and a 20 ms glide allow, and the change is complete after it.
TEST(SessionSound, EveryChangeGlidesOverTwentyMilliseconds) {
    sound_change carrier;
    carrier.carrier_set = true;
    carrier.carrier_hz = 400;
    sound_change off;
    off.kind_set = true;
    off.tones = false;
    sound_change on;
    on.kind_set = true;
    on.kind = sound_kind::isochronic;
    sound_change noise;
    noise.noise_set = true;
    noise.noise = noise_kind::brown;
    noise.noise_percent = 50;
    const sound::schedule plan = ten_seconds({{3 * NS_PER_S, volume_to(90)},
                                              {4 * NS_PER_S, carrier},
                                              {5 * NS_PER_S, off},
                                              {6 * NS_PER_S, on},
                                              {7 * NS_PER_S, noise}});
    const stereo s = render_seconds(plan, {}, 8);
    const double full = 0.9 * 32767;
    const double glide_slope = 1.0 / (0.020 * 48000);
    const std::size_t second = 48000;
    // The tones' steps, from the volume change to the noise: the steepest a
    // 400 Hz sine at 90 % under a 20 ms glide (or an isochronic edge) makes.
    std::vector<int> tones(s.left.begin() + 3 * second - 100, s.left.begin() + 7 * second - 1);
    EXPECT_LE(largest_step(tones), step_allowed(full, 400, glide_slope + 0.004));
    // The volume: half way up 10 ms after it changed, full after 20 ms.
    EXPECT_NEAR(peak(s.left, 3 * second + 9 * PER_MS, 3 * second + 11 * PER_MS), 0.6 * 32767,
                0.05 * 32767);
    EXPECT_NEAR(peak(s.left, 3 * second + 21 * PER_MS, 3 * second + 30 * PER_MS), full,
                0.002 * full);
    // The carrier, after its glide.
    EXPECT_NEAR(*tone_hz(s.left, 4 * second + 30 * PER_MS, 5 * second), 400, 0.1);
    // Off: silent 20 ms after it; on again, isochronic: up 20 ms after.
    EXPECT_EQ(peak(s.left, 5 * second + 20 * PER_MS + 1, 6 * second), 0);
    EXPECT_GT(peak(s.left, 5 * second, 5 * second + 5 * PER_MS), 0.7 * full);
    EXPECT_NEAR(peak(s.left, 6 * second + 25 * PER_MS, 6 * second + 45 * PER_MS), full,
                0.002 * full);
    // The noise comes in over 20 ms, too: what it adds to the tones grows.
    const sound::schedule quiet = ten_seconds({{3 * NS_PER_S, volume_to(90)},
                                               {4 * NS_PER_S, carrier},
                                               {5 * NS_PER_S, off},
                                               {6 * NS_PER_S, on}});
    const stereo t = render_seconds(quiet, {}, 8);
    auto noise_rms = [&](std::size_t from, std::size_t to) {
        double squares = 0;
        for (std::size_t n = from; n < to; ++n) {
            squares += std::pow(s.left[n] - t.left[n], 2);
        }
        return std::sqrt(squares / static_cast<double>(to - from));
    };
    EXPECT_EQ(noise_rms(7 * second - 100, 7 * second), 0);
    EXPECT_LT(noise_rms(7 * second, 7 * second + 2 * PER_MS),
              0.15 * noise_rms(7 * second + second / 10, 7 * second + second / 2));
}

// A carrier glide over a time walks straight from one to the other.
TEST(SessionSound, ACarrierGlidesOverItsTime) {
    sound_change glide;
    glide.carrier_set = true;
    glide.carrier_hz = 300;
    glide.carrier_over_s = 4;
    const sound::schedule plan = ten_seconds({{2 * NS_PER_S, glide}});
    const stereo s = render_seconds(plan, {}, 8);
    for (int at = 1; at < 8; ++at) {
        SCOPED_TRACE(at);
        const double expected = at <= 2 ? 200 : at >= 6 ? 300 : 200 + 25.0 * (at - 2);
        const auto from = static_cast<std::size_t>(at) * 48000 - 2400;
        EXPECT_NEAR(*tone_hz(s.left, from, from + 4800), expected, 0.4);
    }
    EXPECT_LE(largest_step(s.left), step_allowed(0.3 * 32767, 300, 1.0 / (2 * 48000)));
}

// The noise goes on after the light stops, and a schedule without changes
// is the settings' sound, sample for sample.
TEST(SessionSound, TheNoiseGoesOnInTheDarkAndNoChangeChangesNothing) {
    sound_change noise;
    noise.noise_set = true;
    noise.noise = noise_kind::pink;
    noise.noise_percent = 30;
    const stereo s = render_seconds(ten_seconds({{0, noise}}), {}, 12);
    EXPECT_GT(peak(s.left, 11 * 48000, 12 * 48000), 1000);
    EXPECT_EQ(s.left[11 * 48000], s.right[11 * 48000]);
    sound_settings iso;
    iso.kind = sound_kind::isochronic;
    iso.carrier_hz = 300;
    // A change that sets what the settings already are still glides to the same.
    sound_change same;
    same.kind_set = true;
    same.kind = sound_kind::isochronic;
    same.carrier_set = true;
    same.carrier_hz = 300;
    const stereo plain = render_seconds(ten_seconds({}), iso, 3);
    const stereo marked = render_seconds(ten_seconds({{NS_PER_S, same}}), iso, 3);
    ASSERT_EQ(plain.left.size(), marked.left.size());
    for (std::size_t n = 0; n < plain.left.size(); ++n) {
        ASSERT_NEAR(plain.left[n], marked.left[n], 1) << n;
        ASSERT_NEAR(plain.right[n], marked.right[n], 1) << n;
    }
}

} // namespace
