// The beat meter on tones of known frequencies, before it judges FFmpeg's.
#include "beat_meter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace {

constexpr int RATE = 44100;

// Each ear a tone whose frequency goes in a straight line over the seconds,
// and noise at noise_level under both.
meter::stereo_sound tones(double seconds, double left_from, double left_to, double right_from,
                          double right_to, double noise_level = 0) {
    meter::stereo_sound s;
    s.rate = RATE;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, noise_level);
    double left_phase = 0, right_phase = 0;
    const auto n = static_cast<std::size_t>(seconds * RATE);
    for (std::size_t i = 0; i < n; ++i) {
        const double part = static_cast<double>(i) / static_cast<double>(n);
        left_phase += (left_from + (left_to - left_from) * part) / RATE;
        right_phase += (right_from + (right_to - right_from) * part) / RATE;
        s.left.push_back(0.2 * std::sin(2 * std::numbers::pi * left_phase) +
                         (noise_level > 0 ? noise(random) : 0));
        s.right.push_back(0.2 * std::sin(2 * std::numbers::pi * right_phase) +
                          (noise_level > 0 ? noise(random) : 0));
    }
    return s;
}

TEST(beat_meter, reads_steady_tones_to_a_thousandth_of_a_hertz) {
    // clang-format off
    struct row { double left, right; };
    const row rows[] = {
        // left      right
        {205,        195},
        {153.625,    147.375},
        {420,        380},
        {100.05,     99.95},
    };
    // clang-format on
    for (const row& r : rows) {
        const auto sound = tones(4, r.left, r.left, r.right, r.right);
        for (double t : {1.0, 2.0, 3.0}) {
            const auto reading = meter::beat_at(sound, t);
            ASSERT_TRUE(reading);
            EXPECT_NEAR(reading->left.hz, r.left, 1e-3);
            EXPECT_NEAR(reading->right.hz, r.right, 1e-3);
            EXPECT_NEAR(reading->beat(), std::abs(r.left - r.right), 1e-3);
            EXPECT_NEAR(reading->left.amplitude, 0.2, 0.002);
        }
    }
}

TEST(beat_meter, reads_a_slide_at_the_middle_of_its_window) {
    // 10 Hz to 9 Hz over 60 s: the beat at t is 10 - t / 60.
    const auto sound = tones(60, 205, 204.5, 195, 195.5);
    for (const meter::beat_second& s : meter::beat_seconds(sound)) {
        EXPECT_NEAR(s.beat, 10 - s.t / 60, 2e-3) << s.t;
        EXPECT_TRUE(s.steady) << s.t;
    }
}

TEST(beat_meter, holds_under_noise_within_a_fraction_of_the_tolerance) {
    const auto sound = tones(20, 207, 207, 193, 193, 0.05);
    for (const meter::beat_second& s : meter::beat_seconds(sound)) {
        EXPECT_NEAR(s.beat, 14, 0.02) << s.t;
    }
}

TEST(beat_meter, finds_no_steady_beat_across_a_jump_or_a_fast_slide) {
    meter::stereo_sound jump = tones(10, 205, 205, 195, 195);
    const meter::stereo_sound second = tones(10, 204, 204, 196, 196);
    const std::size_t half = jump.left.size() / 2;
    std::copy(second.left.begin() + static_cast<long>(half), second.left.end(),
              jump.left.begin() + static_cast<long>(half));
    std::copy(second.right.begin() + static_cast<long>(half), second.right.end(),
              jump.right.begin() + static_cast<long>(half));
    for (const meter::beat_second& s : meter::beat_seconds(jump)) {
        if (s.t == 5) {
            EXPECT_FALSE(s.steady);
        } else if (std::abs(s.t - 5) >= 2) {
            EXPECT_TRUE(s.steady) << s.t;
        }
    }
    // 1 Hz a second: no steady beat anywhere.
    for (const meter::beat_second& s : meter::beat_seconds(tones(10, 200, 205, 200, 195))) {
        EXPECT_FALSE(s.steady) << s.t;
    }
}

// Both ears the same two tones, as a monaural beat plays them.
meter::stereo_sound two_tones(double seconds, double low, double high) {
    meter::stereo_sound s;
    s.rate = RATE;
    const auto n = static_cast<std::size_t>(seconds * RATE);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double both = 0.1 * std::sin(2 * std::numbers::pi * low * t) +
                            0.1 * std::sin(2 * std::numbers::pi * high * t);
        s.left.push_back(both);
        s.right.push_back(both);
    }
    return s;
}

TEST(beat_meter, reads_a_monaural_beat_as_the_difference_of_two_tones) {
    // clang-format off
    struct row { double low, high; };
    const row rows[] = {
        // low   high
        {200,    208},
        {180,    186.5},
        {300,    340},
        {150,    154.25},
    };
    // clang-format on
    for (const row& r : rows) {
        const auto sound = two_tones(8, r.low, r.high);
        // Two seconds: the tones a few hertz apart stay out of each other's
        // half-window.
        const auto seconds = meter::beat_seconds(sound, 2.0, meter::beat_kind::monaural);
        ASSERT_FALSE(seconds.empty());
        for (const meter::beat_second& s : seconds) {
            EXPECT_NEAR(s.beat, r.high - r.low, 2e-3) << r.low << " " << s.t;
            // The first and last: the windows half a second off leave the sound.
            EXPECT_EQ(s.steady, s.t > 1 && s.t < 7) << r.low << " " << s.t;
        }
        // Read as binaural, each ear's strongest tone is the same one.
        EXPECT_NEAR(meter::beat_at(sound, 3)->beat(), 0, 1e-6);
    }
}

} // namespace
