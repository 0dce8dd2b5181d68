// The noises' spectra: flat, -3 and -6 dB per octave from 100 Hz to 10 kHz.
#include "noise.h"
#include "spectrum.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace {

constexpr double RATE = 48000;
constexpr std::size_t BLOCK = 8192;

// The mean power per bin of a Welch estimate (half-overlapping Hann blocks).
std::vector<double> power_spectrum(std::span<const double> samples) {
    testing_spectrum::spectrum fft(BLOCK);
    std::vector<double> power(BLOCK / 2 + 1, 0.0);
    int blocks = 0;
    for (std::size_t at = 0; at + BLOCK <= samples.size(); at += BLOCK / 2, ++blocks) {
        const std::vector<double> mags = fft.magnitudes(samples.subspan(at, BLOCK));
        for (std::size_t k = 0; k < power.size(); ++k) {
            power[k] += mags[k] * mags[k];
        }
    }
    for (double& p : power) {
        p /= blocks;
    }
    return power;
}

// The slope of the spectrum in dB per octave, from the mean power in each
// third of an octave from 100 Hz to 10 kHz, by least squares.
double slope_db_per_octave(std::span<const double> samples) {
    const std::vector<double> power = power_spectrum(samples);
    const double bin_hz = RATE / BLOCK;
    std::vector<double> octaves, decibels;
    for (double low = 100; low * std::cbrt(2.0) <= 10000 * 1.0001; low *= std::cbrt(2.0)) {
        const double high = low * std::cbrt(2.0);
        double sum = 0;
        int bins = 0;
        for (auto k = static_cast<std::size_t>(std::ceil(low / bin_hz));
             static_cast<double>(k) * bin_hz < high; ++k, ++bins) {
            sum += power[k];
        }
        octaves.push_back(std::log2(std::sqrt(low * high)));
        decibels.push_back(10 * std::log10(sum / bins));
    }
    const double n = static_cast<double>(octaves.size());
    const double mx = std::accumulate(octaves.begin(), octaves.end(), 0.0) / n;
    const double my = std::accumulate(decibels.begin(), decibels.end(), 0.0) / n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < octaves.size(); ++i) {
        sxy += (octaves[i] - mx) * (decibels[i] - my);
        sxx += (octaves[i] - mx) * (octaves[i] - mx);
    }
    return sxy / sxx;
}

std::vector<double> samples_of(sound::noise_colour colour, std::uint64_t seed, std::size_t n) {
    sound::noise_source noise = sound::make_noise(colour, seed);
    std::vector<double> samples(n);
    sound::fill_noise(noise, samples);
    return samples;
}

TEST(noise, falls_as_its_colour_says_from_100_hz_to_10_khz) {
    // clang-format off
    struct row { sound::noise_colour colour; double slope; };
    const row rows[] = {
        // colour                     dB per octave
        {sound::noise_colour::white,  0},
        {sound::noise_colour::pink,  -3},
        {sound::noise_colour::brown, -6},
    };
    // clang-format on
    for (const row& r : rows) {
        const std::vector<double> samples = samples_of(r.colour, 42, 1 << 21);
        const double slope = slope_db_per_octave(samples);
        std::printf("noise %d: %.3f dB per octave\n", static_cast<int>(r.colour), slope);
        EXPECT_NEAR(slope, r.slope, 1.0) << static_cast<int>(r.colour);
        // A tighter look: the filters are far better than the bound.
        EXPECT_NEAR(slope, r.slope, 0.3) << static_cast<int>(r.colour);
    }
}

TEST(noise, stays_within_full_level_and_is_heard) {
    for (auto colour :
         {sound::noise_colour::white, sound::noise_colour::pink, sound::noise_colour::brown}) {
        const std::vector<double> samples = samples_of(colour, 7, 1 << 20);
        double squares = 0, mean = 0;
        for (double s : samples) {
            ASSERT_LE(std::abs(s), 1.0);
            squares += s * s;
            mean += s;
        }
        const double rms = std::sqrt(squares / static_cast<double>(samples.size()));
        EXPECT_GT(rms, 0.05) << static_cast<int>(colour);
        EXPECT_LT(rms, 0.6) << static_cast<int>(colour);
        EXPECT_LT(std::abs(mean / static_cast<double>(samples.size())), 0.05)
            << static_cast<int>(colour);
    }
}

TEST(noise, the_same_seed_gives_the_same_samples) {
    for (auto colour :
         {sound::noise_colour::white, sound::noise_colour::pink, sound::noise_colour::brown}) {
        EXPECT_EQ(samples_of(colour, 3, 4096), samples_of(colour, 3, 4096));
        EXPECT_NE(samples_of(colour, 3, 4096), samples_of(colour, 4, 4096));
    }
}

} // namespace
