#include "beat_meter.h"

#include "spectrum.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>

namespace meter {

namespace {

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

using testing_spectrum::hann;
using testing_spectrum::spectrum;

std::size_t power_of_two_above(std::size_t n) {
    std::size_t size = 1;
    while (size < n) {
        size <<= 1;
    }
    return size;
}

// The Hann-windowed sum of the samples against a tone at hz, from the first
// sample of the stretch.
std::complex<double> correlation(std::span<const double> samples, int rate, double hz) {
    const double step_angle = -2 * std::numbers::pi * hz / rate;
    const std::complex<double> step = std::polar(1.0, step_angle);
    std::complex<double> turn = 1.0;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        if (n % 1024 == 0) {
            turn = std::polar(1.0, step_angle * static_cast<double>(n));
        }
        sum += samples[n] * hann(n, samples.size()) * turn;
        turn *= step;
    }
    return sum;
}

// The peak amplitude a tone at hz has in a Hann-windowed stretch.
double amplitude(std::span<const double> samples, int rate, double hz) {
    return 4 * std::abs(correlation(samples, rate, hz)) / static_cast<double>(samples.size());
}

} // namespace

std::optional<stereo_sound> read_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    stereo_sound sound;
    bool format_seen = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const unsigned char* chunk = bytes.data() + at;
        std::size_t length = little_endian(chunk + 4, 4);
        std::size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && body + 16 <= bytes.size()) {
            unsigned format = little_endian(bytes.data() + body, 2);
            unsigned channels = little_endian(bytes.data() + body + 2, 2);
            unsigned bits = little_endian(bytes.data() + body + 14, 2);
            if (format != 1 || channels != 2 || bits != 16) {
                return std::nullopt;
            }
            sound.rate = static_cast<int>(little_endian(bytes.data() + body + 4, 4));
            format_seen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && format_seen) {
            std::size_t end = std::min(bytes.size(), body + length);
            for (std::size_t s = body; s + 4 <= end; s += 4) {
                auto l = static_cast<std::int16_t>(little_endian(bytes.data() + s, 2));
                auto r = static_cast<std::int16_t>(little_endian(bytes.data() + s + 2, 2));
                sound.left.push_back(l / 32768.0);
                sound.right.push_back(r / 32768.0);
            }
            return sound;
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

std::optional<tone> strongest_tone(std::span<const double> samples, int rate, double centre_s,
                                   double window_s, double low_hz, double high_hz) {
    const auto length = static_cast<std::size_t>(std::lround(window_s * rate)) & ~std::size_t{1};
    const double first = centre_s * rate - static_cast<double>(length) / 2;
    if (first < 0 || first + static_cast<double>(length) > static_cast<double>(samples.size())) {
        return std::nullopt;
    }
    std::span<const double> window = samples.subspan(static_cast<std::size_t>(first), length);
    thread_local std::unique_ptr<spectrum> fft;
    const std::size_t size = power_of_two_above(length) * 2;
    if (!fft || fft->size() != size) {
        fft = std::make_unique<spectrum>(size);
    }
    std::vector<double> mags = fft->magnitudes(window);
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(size);
    auto low = static_cast<std::size_t>(low_hz / bin_hz) + 1;
    auto high = std::min(mags.size() - 2, static_cast<std::size_t>(high_hz / bin_hz));
    std::size_t peak = low;
    for (std::size_t k = low; k <= high; ++k) {
        if (mags[k] > mags[peak]) {
            peak = k;
        }
    }
    // A parabola through the log magnitudes about the peak.
    const double a = std::log(mags[peak - 1] + 1e-300), b = std::log(mags[peak] + 1e-300),
                 c = std::log(mags[peak + 1] + 1e-300);
    const double denominator = a - 2 * b + c;
    const double offset = denominator == 0 ? 0 : 0.5 * (a - c) / denominator;
    const double coarse = (static_cast<double>(peak) + offset) * bin_hz;
    // The tone turns through hz * half_s cycles from one half to the next.
    const std::size_t half = length / 2;
    const double half_s = static_cast<double>(half) / rate;
    const std::complex<double> x1 = correlation(window.first(half), rate, coarse);
    const std::complex<double> x2 = correlation(window.subspan(half), rate, coarse);
    const double turned = std::arg(x2 / x1);
    const double expected = 2 * std::numbers::pi * coarse * half_s;
    const double slip = std::remainder(turned - expected, 2 * std::numbers::pi);
    tone t;
    t.hz = coarse + slip / (2 * std::numbers::pi * half_s);
    t.amplitude = amplitude(window, rate, t.hz);
    t.first_half = amplitude(window.first(half), rate, t.hz);
    t.second_half = amplitude(window.subspan(half), rate, t.hz);
    return t;
}

std::optional<beat_reading> beat_at(const stereo_sound& sound, double centre_s, double window_s) {
    auto left = strongest_tone(sound.left, sound.rate, centre_s, window_s);
    auto right = strongest_tone(sound.right, sound.rate, centre_s, window_s);
    if (!left || !right) {
        return std::nullopt;
    }
    return beat_reading{*left, *right};
}

namespace {

// A tone that is there throughout: a fade may change its level, but neither
// half of any of the three windows is near silence.
bool audible(const tone& a, const tone& b, const tone& c) {
    for (const tone* t : {&a, &b, &c}) {
        if (std::min(t->first_half, t->second_half) < 0.02) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<beat_second> beat_seconds(const stereo_sound& sound, double window_s) {
    std::vector<beat_second> seconds;
    std::vector<std::optional<beat_reading>> halves; // at 0, 0.5, 1, ... s
    for (double t = 0; t <= sound.seconds(); t += 0.5) {
        halves.push_back(beat_at(sound, t, window_s));
    }
    for (std::size_t k = 2; k + 1 < halves.size(); k += 2) {
        const auto& before = halves[k - 1];
        const auto& at = halves[k];
        const auto& after = halves[k + 1];
        if (!at) {
            continue;
        }
        beat_second s{static_cast<double>(k) / 2, at->beat(), false};
        if (before && after && audible(before->left, at->left, after->left) &&
            audible(before->right, at->right, after->right)) {
            s.steady = std::abs(after->beat() - before->beat()) < 0.02 &&
                       std::abs(before->beat() + after->beat() - 2 * at->beat()) < 0.02;
        }
        seconds.push_back(s);
    }
    return seconds;
}

} // namespace meter
