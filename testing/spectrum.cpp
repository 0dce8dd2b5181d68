#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testing_spectrum {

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
    std::fill(in_, in_ + size_, 0.0);
    const std::size_t length = std::min(samples.size(), size_);
    for (std::size_t n = 0; n < length; ++n) {
        in_[n] = samples[n] * hann(n, length);
    }
    fftw_execute(plan_);
    std::vector<double> mags(size_ / 2 + 1);
    for (std::size_t k = 0; k < mags.size(); ++k) {
        mags[k] = std::hypot(out_[k][0], out_[k][1]);
    }
    return mags;
}

} // namespace testing_spectrum
