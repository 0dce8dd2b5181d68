// Background noises, to be mixed under the tones: white, pink (falling 3 dB
// per octave, by Paul Kellet's filter) and brown (6 dB per octave, a leaky
// integrator). Pure and deterministic: the same seed gives the same samples.
#pragma once

#include <cstdint>
#include <span>

namespace sound {

enum class noise_colour { white, pink, brown };

struct noise_source {
    noise_colour colour = noise_colour::white;
    std::uint64_t state = 0; // the seeded generator's
    double pink[7] = {};     // Kellet's filter's seven sections
    double brown = 0;        // the integrator's
};

noise_source make_noise(noise_colour colour, std::uint64_t seed);

// The next sample, -1 to 1: its root mean square about a third of full level
// for white, and about the same order for pink and brown.
double next_noise(noise_source& noise);

// Fills samples with the next samples.
void fill_noise(noise_source& noise, std::span<double> samples);

} // namespace sound
