// For tests that look at a sound's spectrum: the magnitudes of a
// Hann-windowed stretch of samples, zero-padded to a power of two, by libfftw3.
#pragma once

#include <cstddef>
#include <fftw3.h>
#include <span>
#include <vector>

namespace testing_spectrum {

// The Hann window's weight of sample n of length.
double hann(std::size_t n, std::size_t length);

class spectrum {
  public:
    explicit spectrum(std::size_t size); // size: a power of two
    ~spectrum();
    spectrum(const spectrum&) = delete;
    spectrum& operator=(const spectrum&) = delete;

    // |X| at each of the size / 2 + 1 bins of the windowed samples (at most size).
    std::vector<double> magnitudes(std::span<const double> samples);
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
};

} // namespace testing_spectrum
