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

// The mean power per bin of a Welch estimate over samples at 48 kHz:
// half-overlapping Hann blocks of 8192.
std::vector<double> power_spectrum(std::span<const double> samples);

// The slope of the spectrum of samples at 48 kHz in dB per octave, from the
// mean power in each third of an octave from 100 Hz to 10 kHz, by least squares.
double slope_db_per_octave(std::span<const double> samples);

// The strongest tone in samples at 48 kHz from low_hz to high_hz: its
// frequency (to a fraction of a bin, by a parabola through the peak's three
// bins) and its amplitude, for a sine that lasts the whole stretch.
struct tone {
    double hz;
    double amplitude;
};
tone strongest_tone(std::span<const double> samples, double low_hz, double high_hz);

} // namespace testing_spectrum
