// For the sound tests: a rendered WAV read back, and measurements on it.
#pragma once

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t PER_MS = 48;       // samples
constexpr std::size_t EDGE = 5 * PER_MS; // an isochronic pulse's rise

inline std::size_t sample_at_us(std::uint64_t us) {
    return static_cast<std::size_t>(us * 48 / 1000);
}

struct stereo {
    std::vector<int> left, right;
};

inline std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Interleaved 16-bit little-endian stereo samples.
inline stereo from_raw(const std::string& bytes, std::size_t from = 0) {
    stereo s;
    for (std::size_t i = from; i + 3 < bytes.size(); i += 4) {
        s.left.push_back(static_cast<std::int16_t>(little_endian(bytes, i, 2)));
        s.right.push_back(static_cast<std::int16_t>(little_endian(bytes, i + 2, 2)));
    }
    return s;
}

// A WAV file as the simulator writes it: checks its header, gives its samples.
inline stereo from_wav(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) {
        return {};
    }
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little_endian(bytes, 20, 2), 1u);     // integer samples
    EXPECT_EQ(little_endian(bytes, 22, 2), 2u);     // stereo
    EXPECT_EQ(little_endian(bytes, 24, 4), 48000u); // per second
    EXPECT_EQ(little_endian(bytes, 32, 2), 4u);     // bytes per frame
    EXPECT_EQ(little_endian(bytes, 34, 2), 16u);    // bits per sample
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(little_endian(bytes, 40, 4), bytes.size() - 44);
    EXPECT_EQ(little_endian(bytes, 4, 4), bytes.size() - 8);
    return from_raw(bytes, 44);
}

// The frequency of a tone over samples [from, to), from its upward zero
// crossings placed between samples by straight lines; nullopt with fewer
// than two crossings.
inline std::optional<double> tone_hz(const std::vector<int>& x, std::size_t from, std::size_t to) {
    std::optional<double> first;
    double last = 0;
    int crossings = 0;
    for (std::size_t n = from; n + 1 < to && n + 1 < x.size(); ++n) {
        if (x[n] < 0 && x[n + 1] >= 0) {
            double at = static_cast<double>(n) + static_cast<double>(-x[n]) / (x[n + 1] - x[n]);
            if (!first) {
                first = at;
            } else {
                last = at;
                ++crossings;
            }
        }
    }
    if (crossings < 1) {
        return std::nullopt;
    }
    return crossings * 48000.0 / (last - *first);
}

// The largest change from one sample to the next.
inline int largest_step(const std::vector<int>& x) {
    int most = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        most = std::max(most, std::abs(x[n] - x[n - 1]));
    }
    return most;
}

// The largest step a sine of amplitude at hz makes, with an envelope that
// climbs at most slope (of full level) per sample, and rounding.
inline double step_allowed(double amplitude, double hz, double slope) {
    return amplitude * (2 * std::sin(std::numbers::pi * hz / 48000) + slope) + 1.0;
}

inline int peak(const std::vector<int>& x, std::size_t from, std::size_t to) {
    int most = 0;
    for (std::size_t n = from; n < to && n < x.size(); ++n) {
        most = std::max(most, std::abs(x[n]));
    }
    return most;
}

// Where one lit half-period of an ear begins its rise: the envelope of the
// rise, measured against the carrier fitted in the pulse's steady part, read
// back through the raised cosine. The rendered file is exact: tests allow a
// quarter of a sample for the rounding to 16 bits.
inline double rise_start(const std::vector<int>& ear, std::size_t on, std::size_t lit,
                         double carrier_hz) {
    const double w = 2 * std::numbers::pi * carrier_hz / 48000;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t n = on + EDGE; n < on + lit - EDGE; ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += ear[n] * s;
        xc += ear[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    const double full = std::hypot(a, b);
    double sum = 0;
    int count = 0;
    for (std::size_t n = on; n < on + EDGE; ++n) {
        const double tone =
            a * std::sin(w * static_cast<double>(n)) + b * std::cos(w * static_cast<double>(n));
        if (std::abs(tone) < 0.7 * full) {
            continue;
        }
        const double up = ear[n] / tone;
        if (up < 0.1 || up > 0.9) {
            continue;
        }
        sum += static_cast<double>(n) - EDGE / std::numbers::pi * std::acos(1 - 2 * up);
        ++count;
    }
    return count > 0 ? sum / count : -1;
}
