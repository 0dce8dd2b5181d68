// The noises' spectra: flat, -3 and -6 dB per octave from 100 Hz to 10 kHz.
#include "noise.h"
#include "spectrum.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace {

using testing_spectrum::slope_db_per_octave;

// Each call makes a fresh source, so the samples depend on nothing but the colour, the seed and n,
// and two calls can be compared.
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
        // 1 << 21 is 2,097,152 samples: a long stretch, since a slope measured on random samples
        // scatters less the more of them there are.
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
            // ASSERT ends the whole test at the first sample beyond full level, colours still to
            // come included, rather than reporting up to a million failures.
            ASSERT_LE(std::abs(s), 1.0);
            squares += s * s;
            mean += s;
        }
        const double rms = std::sqrt(squares / static_cast<double>(samples.size()));
        // Silence would pass the level check above and the mean check below; this bound is what
        // catches it. The upper one leaves room for evenly spread samples over the full range,
        // whose rms is 1/sqrt(3), about 0.577.
        EXPECT_GT(rms, 0.05) << static_cast<int>(colour);
        EXPECT_LT(rms, 0.6) << static_cast<int>(colour);
        // Until this division mean holds the plain sum; the bound keeps a constant offset out of
        // the noise.
        EXPECT_LT(std::abs(mean / static_cast<double>(samples.size())), 0.05)
            << static_cast<int>(colour);
    }
}

// The generator takes its noise a block at a time and the simulator's files
// sample by sample: the same samples either way, whatever the blocks.
TEST(noise, blocks_give_the_samples_one_at_a_time_gives) {
    for (auto colour :
         {sound::noise_colour::white, sound::noise_colour::pink, sound::noise_colour::brown}) {
        sound::noise_source one = sound::make_noise(colour, 11);
        std::vector<double> singly(5000);
        for (double& s : singly) {
            s = sound::next_noise(one);
        }
        sound::noise_source blocks = sound::make_noise(colour, 11);
        std::vector<double> blocked(singly.size());
        std::size_t at = 0;
        // The sizes add up to 1264, so the blocks start at 0, 0, 1, 8 and 264 and the call after
        // the loop fills the remaining 3736. The empty block must not advance the source, or all
        // later samples would shift.
        for (std::size_t size : {0u, 1u, 7u, 256u, 1000u}) {
            sound::fill_noise(blocks, std::span(blocked).subspan(at, size));
            at += size;
        }
        sound::fill_noise(blocks, std::span(blocked).subspan(at));
        // The doubles are compared exactly, so both ways must do the same arithmetic in the same
        // order.
        EXPECT_EQ(blocked, singly) << static_cast<int>(colour);
    }
}

TEST(noise, the_same_seed_gives_the_same_samples) {
    for (auto colour :
         {sound::noise_colour::white, sound::noise_colour::pink, sound::noise_colour::brown}) {
        EXPECT_EQ(samples_of(colour, 3, 4096), samples_of(colour, 3, 4096));
        // A source that ignored its seed would pass the line above but not this one.
        EXPECT_NE(samples_of(colour, 3, 4096), samples_of(colour, 4, 4096));
    }
}

} // namespace
