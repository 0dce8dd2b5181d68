/*
 * Measures sampled sound through FFTW: how power spreads over frequency, how steeply it falls or
 * rises, and where the loudest tone lies. Both measurements rest on the spectrum class, which
 * windows, pads and transforms one stretch in buffers it owns and reuses from call to call. The
 * slope is fitted to averaged blocks, while the tone search transforms the whole stretch at once
 * for finer bins.
 */
#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace testing_spectrum {

// The half-sample shift makes the weights symmetric and keeps the ends above zero: length 4 gives
// about 0.146, 0.854, 0.854, 0.146.
double hann(std::size_t n, std::size_t length) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(n) + 0.5) /
                                static_cast<double>(length));
}

spectrum::spectrum(std::size_t size)
    : size_(size), in_(fftw_alloc_real(size)), out_(fftw_alloc_complex(size / 2 + 1)),
      plan_(fftw_plan_dft_r2c_1d(static_cast<int>(size), in_, out_, FFTW_ESTIMATE)) {}

spectrum::~spectrum() {
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
}

std::vector<double> spectrum::magnitudes(std::span<const double> samples) {
    // Clears what an earlier, longer stretch left behind; the zeros past length are the padding.
    std::fill(in_, in_ + size_, 0.0);
    const std::size_t length = std::min(samples.size(), size_);
    for (std::size_t n = 0; n < length; ++n) {
        // The window spans the samples given, not the padded size, so a short stretch still fades
        // out before the zeros begin.
        in_[n] = samples[n] * hann(n, length);
    }
    fftw_execute(plan_);
    std::vector<double> mags(size_ / 2 + 1);
    for (std::size_t k = 0; k < mags.size(); ++k) {
        // FFTW leaves the forward transform unscaled, so magnitudes grow with the number of
        // samples.
        mags[k] = std::hypot(out_[k][0], out_[k][1]);
    }
    return mags;
}

namespace {

constexpr double RATE = 48000;
constexpr std::size_t BLOCK = 8192;

} // namespace

std::vector<double> power_spectrum(std::span<const double> samples) {
    spectrum fft(BLOCK);
    std::vector<double> power(BLOCK / 2 + 1, 0.0);
    int blocks = 0;
    // Only whole blocks count: 16384 samples give three, at 0, 4096 and 8192, and a shorter tail
    // is dropped.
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

double slope_db_per_octave(std::span<const double> samples) {
    const std::vector<double> power = power_spectrum(samples);
    const double bin_hz = RATE / BLOCK;
    std::vector<double> octaves, decibels;
    for (double low = 100; low * std::cbrt(2.0) <= 10000 * 1.0001; low *= std::cbrt(2.0)) {
        const double high = low * std::cbrt(2.0);
        double sum = 0;
        int bins = 0;
        // Bins are 5.859375 Hz apart, so the first band, 100 to about 126 Hz, takes bins 18 to 21.
        for (auto k = static_cast<std::size_t>(std::ceil(low / bin_hz));
             static_cast<double>(k) * bin_hz < high; ++k, ++bins) {
            sum += power[k];
        }
        octaves.push_back(std::log2(std::sqrt(low * high)));
        // The mean, not the sum, keeps wider bands from seeming louder: a flat spectrum gives
        // slope 0.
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

tone strongest_tone(std::span<const double> samples, double low_hz, double high_hz) {
    std::size_t size = 1;
    // Padding to at least four times the length narrows the bins: 1000 samples give size 4096.
    while (size < 4 * samples.size()) {
        size *= 2;
    }
    spectrum fft(size);
    const std::vector<double> mags = fft.magnitudes(samples);
    const double bin_hz = RATE / static_cast<double>(size);
    // Starting at bin 1 and stopping one short of the last leaves the peak a neighbour on both
    // sides.
    const auto low = static_cast<std::size_t>(std::max(1.0, std::floor(low_hz / bin_hz)));
    const auto high =
        std::min(static_cast<std::size_t>(std::ceil(high_hz / bin_hz)), mags.size() - 2);
    std::size_t best = low;
    for (std::size_t k = low; k <= high; ++k) {
        if (mags[k] > mags[best]) {
            best = k;
        }
    }
    // A parabola through the logarithms of the three bins about the peak.
    const double a = std::log(mags[best - 1]);
    const double b = std::log(mags[best]);
    const double c = std::log(mags[best + 1]);
    // The offset, in bins, leans towards the larger neighbour: logarithms 1, 2, 1.5 give about
    // 0.17.
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    const double peak = std::exp(b - 0.25 * (a - c) * offset);
    // A sine of amplitude A under a Hann window of n samples peaks at A n / 4.
    return {(static_cast<double>(best) + offset) * bin_hz,
            4 * peak / static_cast<double>(samples.size())};
}

} // namespace testing_spectrum
