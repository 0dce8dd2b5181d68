/*
 * Reads a 16-bit stereo WAV file and measures the beat between its tones at chosen times. For each
 * time a window of samples is cut out and transformed, its strongest bins are picked, and each
 * pick is refined to a frequency finer than the bins by comparing phases across the window's
 * halves. The beat is the difference between the two ears' tones or, for a monaural beat, between
 * two tones within each ear. A last pass takes such readings every half second and marks the whole
 * seconds at which the beat holds still. Times without room for a full window give no reading.
 */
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

// Starts from the last byte, the highest: 0x10 0x27 gives 0x27 * 256 + 0x10 = 10000. At most four
// bytes fit the result.
std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

using testing_spectrum::hann;
using testing_spectrum::spectrum;

// A size that is already a power of two is kept: 1000 gives 1024, and so does 1024.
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
        // Repeated multiplication gathers rounding error in turn, so it is computed afresh every
        // 1024 samples.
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
    // A real tone puts half its amplitude at hz, and the Hann window averages one half, so the sum
    // is about amplitude * size / 4. At amplitude 0.5 over 48000 samples that is 6000, and 4 *
    // 6000 / 48000 gives back 0.5.
    return 4 * std::abs(correlation(samples, rate, hz)) / static_cast<double>(samples.size());
}

} // namespace

std::optional<stereo_sound> read_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // A file that can't be opened leaves bytes empty and ends here too. The size is tested first,
    // so the comparisons stay within the bytes.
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
            // Format 1 is plain PCM; the sample loop below relies on frames of two 16-bit values.
            if (format != 1 || channels != 2 || bits != 16) {
                return std::nullopt;
            }
            sound.rate = static_cast<int>(little_endian(bytes.data() + body + 4, 4));
            format_seen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && format_seen) {
            // A data length that runs past the file's end is cut to what is there, and an
            // incomplete last frame is dropped.
            std::size_t end = std::min(bytes.size(), body + length);
            for (std::size_t s = body; s + 4 <= end; s += 4) {
                // The cast brings back the sign, 0xFFFF becoming -1; the division then gives
                // values from -1 to just under 1.
                auto l = static_cast<std::int16_t>(little_endian(bytes.data() + s, 2));
                auto r = static_cast<std::int16_t>(little_endian(bytes.data() + s + 2, 2));
                sound.left.push_back(l / 32768.0);
                sound.right.push_back(r / 32768.0);
            }
            return sound;
        }
        // Chunks are padded to an even length, so one of 5 bytes takes 6.
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

namespace {

// A window of samples and its spectrum.
struct windowed {
    // A view into the caller's samples, which must outlive this.
    std::span<const double> samples;
    std::vector<double> mags;
    double bin_hz = 0;
};

std::optional<windowed> window_at(std::span<const double> samples, int rate, double centre_s,
                                  double window_s) {
    // Made even, so that tone_at can split the window into two equal halves.
    const auto length = static_cast<std::size_t>(std::lround(window_s * rate)) & ~std::size_t{1};
    const double first = centre_s * rate - static_cast<double>(length) / 2;
    if (first < 0 || first + static_cast<double>(length) > static_cast<double>(samples.size())) {
        return std::nullopt;
    }
    windowed w;
    w.samples = samples.subspan(static_cast<std::size_t>(first), length);
    // Kept from call to call, one for each thread, and rebuilt when the size changes.
    thread_local std::unique_ptr<spectrum> fft;
    // At least twice the window's length, for closer bins: 48000 samples at 48000 Hz give a size
    // of 131072 and bins about 0.37 Hz apart.
    const std::size_t size = power_of_two_above(length) * 2;
    if (!fft || fft->size() != size) {
        fft = std::make_unique<spectrum>(size);
    }
    w.mags = fft->magnitudes(w.samples);
    w.bin_hz = static_cast<double>(rate) / static_cast<double>(size);
    return w;
}

// The strongest bin from low_hz to high_hz, leaving out those within
// apart_hz of skip_hz.
std::size_t peak_bin(const windowed& w, double low_hz, double high_hz, double skip_hz = -1e9,
                     double apart_hz = 0) {
    // Starting above low_hz's bin and ending one short of the last leaves a neighbour on each side
    // for tone_at's parabola. It also keeps bin 0 out of the search for a low_hz of 0 or more, so
    // 0 can mean that nothing was found.
    auto low = static_cast<std::size_t>(low_hz / w.bin_hz) + 1;
    auto high = std::min(w.mags.size() - 2, static_cast<std::size_t>(high_hz / w.bin_hz));
    std::size_t peak = 0;
    for (std::size_t k = low; k <= high; ++k) {
        if (std::abs(static_cast<double>(k) * w.bin_hz - skip_hz) <= apart_hz) {
            continue;
        }
        if (peak == 0 || w.mags[k] > w.mags[peak]) {
            peak = k;
        }
    }
    return peak;
}

// The tone at a peak bin: a parabola through the log magnitudes about it,
// refined by the phase the tone turns through from the window's first half
// to its second.
tone tone_at(const windowed& w, int rate, std::size_t peak) {
    const std::vector<double>& mags = w.mags;
    // The tiny addend keeps the logarithm finite where a magnitude is 0.
    const double a = std::log(mags[peak - 1] + 1e-300), b = std::log(mags[peak] + 1e-300),
                 c = std::log(mags[peak + 1] + 1e-300);
    const double denominator = a - 2 * b + c;
    // The top of the parabola, in bins from the peak: logs of 1, 3 and 2 give 0.5 * (1 - 2) / -3,
    // about 0.17 towards the stronger neighbour. Three equal values have no top, and the peak bin
    // stands.
    const double offset = denominator == 0 ? 0 : 0.5 * (a - c) / denominator;
    const double coarse = (static_cast<double>(peak) + offset) * w.bin_hz;
    // The tone turns through hz * half_s cycles from one half to the next.
    const std::size_t half = w.samples.size() / 2;
    const double half_s = static_cast<double>(half) / rate;
    const std::complex<double> x1 = correlation(w.samples.first(half), rate, coarse);
    const std::complex<double> x2 = correlation(w.samples.subspan(half), rate, coarse);
    const double turned = std::arg(x2 / x1);
    const double expected = 2 * std::numbers::pi * coarse * half_s;
    // Phase is known just to a whole turn, so the slip is brought within half a turn either way;
    // coarse must be that close already. With halves of 0.5 s, a coarse 200 Hz and a true 200.1
    // Hz, the slip is 0.1 pi, which adds 0.1 Hz.
    const double slip = std::remainder(turned - expected, 2 * std::numbers::pi);
    tone t;
    t.hz = coarse + slip / (2 * std::numbers::pi * half_s);
    t.amplitude = amplitude(w.samples, rate, t.hz);
    t.first_half = amplitude(w.samples.first(half), rate, t.hz);
    t.second_half = amplitude(w.samples.subspan(half), rate, t.hz);
    return t;
}

} // namespace

std::optional<tone> strongest_tone(std::span<const double> samples, int rate, double centre_s,
                                   double window_s, double low_hz, double high_hz) {
    const auto w = window_at(samples, rate, centre_s, window_s);
    if (!w) {
        return std::nullopt;
    }
    return tone_at(*w, rate, peak_bin(*w, low_hz, high_hz));
}

std::optional<std::pair<tone, tone>> two_strongest_tones(std::span<const double> samples, int rate,
                                                         double centre_s, double window_s,
                                                         double apart_hz, double low_hz,
                                                         double high_hz) {
    const auto w = window_at(samples, rate, centre_s, window_s);
    if (!w) {
        return std::nullopt;
    }
    const std::size_t first = peak_bin(*w, low_hz, high_hz);
    const std::size_t second =
        peak_bin(*w, low_hz, high_hz, static_cast<double>(first) * w->bin_hz, apart_hz);
    // No bin lies far enough from the first peak within the range.
    if (second == 0) {
        return std::nullopt;
    }
    return std::pair{tone_at(*w, rate, first), tone_at(*w, rate, second)};
}

std::optional<beat_reading> beat_at(const stereo_sound& sound, double centre_s, double window_s,
                                    beat_kind kind) {
    if (kind == beat_kind::monaural) {
        // Both tones are in each ear: the beat is their difference, in either.
        auto left = two_strongest_tones(sound.left, sound.rate, centre_s, window_s);
        auto right = two_strongest_tones(sound.right, sound.rate, centre_s, window_s);
        if (!left || !right) {
            return std::nullopt;
        }
        const double in_left = std::abs(left->first.hz - left->second.hz);
        const double in_right = std::abs(right->first.hz - right->second.hz);
        // Hands on the weaker peak of each ear, so beat_seconds judges audibility by the tone that
        // would vanish first.
        return beat_reading{left->second, right->second, (in_left + in_right) / 2};
    }
    auto left = strongest_tone(sound.left, sound.rate, centre_s, window_s);
    auto right = strongest_tone(sound.right, sound.rate, centre_s, window_s);
    if (!left || !right) {
        return std::nullopt;
    }
    return beat_reading{*left, *right, std::abs(left->hz - right->hz)};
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

std::vector<beat_second> beat_seconds(const stereo_sound& sound, double window_s, beat_kind kind) {
    std::vector<beat_second> seconds;
    std::vector<std::optional<beat_reading>> halves; // at 0, 0.5, 1, ... s
    // Reading k is centred on k / 2 seconds; the loops below rely on that. A time without a full
    // window still takes its place, as an empty reading.
    for (double t = 0; t <= sound.seconds(); t += 0.5) {
        halves.push_back(beat_at(sound, t, window_s, kind));
    }
    // Even places are whole seconds. Starting at 1 s and stopping one short of the end gives each
    // a reading on both sides: 21 readings, from 0 to 10 s, give seconds 1 to 9.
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
            // The first test catches a beat that moves across the second, the second one that
            // bends in the middle: 10, 10.05, 10 passes the first with 0 but fails the second with
            // 0.1.
            s.steady = std::abs(after->beat() - before->beat()) < 0.02 &&
                       std::abs(before->beat() + after->beat() - 2 * at->beat()) < 0.02;
        }
        seconds.push_back(s);
    }
    return seconds;
}

} // namespace meter
