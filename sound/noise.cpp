#include "noise.h"

#include <algorithm>
#include <iterator>
#include <numbers>

namespace sound {

namespace {

// splitmix64: a fast generator that every seed, 0 too, starts well.
std::uint64_t next_word(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform in -1 .. 1, from the top 53 bits.
double white_sample(std::uint64_t& state) {
    // (Through a signed integer, which the processor converts in one step.)
    return static_cast<double>(static_cast<std::int64_t>(next_word(state) >> 11)) * 0x1.0p-52 - 1.0;
}

// Paul Kellet's pink filter: six one-pole sections and a direct path, whose
// sum falls 3 dB per octave across the audible band (within about 0.05 dB at
// 44.1 kHz, and as close at 48 kHz).
// clang-format off
struct pink_section {
    double pole, gain;
};
constexpr pink_section PINK_SECTIONS[] = {
    // pole      gain
    {0.99886,    0.0555179},
    {0.99332,    0.0750759},
    {0.96900,    0.1538520},
    {0.86650,    0.3104856},
    {0.55000,    0.5329522},
    {-0.7616,   -0.0168980},
};
// clang-format on
constexpr double PINK_DIRECT = 0.5362;
constexpr double PINK_DELAYED = 0.115926; // the white sample before, once more
constexpr double PINK_LEVEL = 0.11;

// The brown integrator leaks below 5 Hz, so that it never wanders off, and
// falls 6 dB per octave above.
constexpr double BROWN_CORNER_HZ = 5;
constexpr double BROWN_RATE = 48000;
constexpr double BROWN_LEAK = 1 - 2 * std::numbers::pi * BROWN_CORNER_HZ / BROWN_RATE;
constexpr double BROWN_GAIN = 0.025;

} // namespace

noise_source make_noise(noise_colour colour, std::uint64_t seed) {
    noise_source n;
    n.colour = colour;
    n.state = seed;
    return n;
}

double next_noise(noise_source& noise) {
    const double white = white_sample(noise.state);
    switch (noise.colour) {
    case noise_colour::white:
        return white;
    case noise_colour::pink: {
        double sum = noise.pink[6] + white * PINK_DIRECT;
        for (std::size_t i = 0; i < std::size(PINK_SECTIONS); ++i) {
            noise.pink[i] = PINK_SECTIONS[i].pole * noise.pink[i] + white * PINK_SECTIONS[i].gain;
            sum += noise.pink[i];
        }
        noise.pink[6] = white * PINK_DELAYED;
        return std::clamp(sum * PINK_LEVEL, -1.0, 1.0);
    }
    case noise_colour::brown:
        noise.brown = BROWN_LEAK * noise.brown + white * BROWN_GAIN;
        return std::clamp(noise.brown, -1.0, 1.0);
    }
    return white;
}

void fill_noise(noise_source& noise, std::span<double> samples) {
    // The same samples as next_noise, with the colour chosen once and the
    // filter's state in registers.
    std::uint64_t state = noise.state;
    switch (noise.colour) {
    case noise_colour::white:
        for (double& s : samples) {
            s = white_sample(state);
        }
        break;
    case noise_colour::pink: {
        // The six sections two at a time, each with the same arithmetic.
        typedef double two __attribute__((vector_size(16)));
        two pole[3], gain[3], section[3];
        for (std::size_t i = 0; i < 3; ++i) {
            pole[i] = two{PINK_SECTIONS[2 * i].pole, PINK_SECTIONS[2 * i + 1].pole};
            gain[i] = two{PINK_SECTIONS[2 * i].gain, PINK_SECTIONS[2 * i + 1].gain};
            section[i] = two{noise.pink[2 * i], noise.pink[2 * i + 1]};
        }
        double delayed = noise.pink[6];
        for (double& s : samples) {
            const double white = white_sample(state);
            double sum = delayed + white * PINK_DIRECT;
            for (std::size_t i = 0; i < 3; ++i) {
                section[i] = pole[i] * section[i] + white * gain[i];
            }
            for (std::size_t i = 0; i < 3; ++i) {
                sum += section[i][0];
                sum += section[i][1];
            }
            delayed = white * PINK_DELAYED;
            s = std::min(std::max(sum * PINK_LEVEL, -1.0), 1.0);
        }
        for (std::size_t i = 0; i < 3; ++i) {
            noise.pink[2 * i] = section[i][0];
            noise.pink[2 * i + 1] = section[i][1];
        }
        noise.pink[6] = delayed;
        break;
    }
    case noise_colour::brown: {
        double brown = noise.brown;
        for (double& s : samples) {
            brown = BROWN_LEAK * brown + white_sample(state) * BROWN_GAIN;
            s = std::min(std::max(brown, -1.0), 1.0);
        }
        noise.brown = brown;
        break;
    }
    }
    noise.state = state;
}

} // namespace sound
