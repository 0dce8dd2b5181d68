// Measures what a stereo rendering plays: each ear's strongest tone over a
// window of time, exactly enough to tell beats apart by hundredths of a hertz.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace meter {

// The samples of a 16-bit PCM stereo WAV file, as -1 .. 1.
struct stereo_sound {
    int rate = 0;
    std::vector<double> left, right;
    double seconds() const { return rate == 0 ? 0 : static_cast<double>(left.size()) / rate; }
};

// Reads a 16-bit PCM stereo WAV file; nothing when it is not one.
std::optional<stereo_sound> read_wav(const std::string& path);

// The strongest tone in a stretch of one ear's samples.
struct tone {
    double hz = 0;
    double amplitude = 0;   // peak, of full scale, over the whole window
    double first_half = 0;  // the same over the first half of the window
    double second_half = 0; // and over the second
};

// The strongest tone between low_hz and high_hz in the second (or other
// length) of samples centred at centre_s: a coarse peak of the spectrum,
// refined by the phase the tone turns through from the window's first half
// to its second. Nothing when the window leaves the samples.
std::optional<tone> strongest_tone(std::span<const double> samples, int rate, double centre_s,
                                   double window_s = 1.0, double low_hz = 20,
                                   double high_hz = 2000);

// The two strongest tones at least apart_hz apart, the stronger first.
std::optional<std::pair<tone, tone>> two_strongest_tones(std::span<const double> samples, int rate,
                                                         double centre_s, double window_s = 1.0,
                                                         double apart_hz = 3, double low_hz = 20,
                                                         double high_hz = 2000);

// How a rendering beats: binaural, a tone in each ear, the beat between
// them; or monaural, two tones in each ear, the beat their difference.
enum class beat_kind { binaural, monaural };

// The beat at centre_s, and the tones it is read from: each ear's strongest
// (binaural), or each ear's softer of its two strongest (monaural).
struct beat_reading {
    tone left, right;
    double beat_hz = 0;
    double beat() const { return beat_hz; }
};

std::optional<beat_reading> beat_at(const stereo_sound& sound, double centre_s,
                                    double window_s = 1.0, beat_kind kind = beat_kind::binaural);

// The beat at each whole second t (window centred there), with whether it is
// steady there: both ears hold a tone well above silence, and the beat
// measured half a second before and after differs by less than 0.02 Hz and
// lies on a straight line through it (a slow slide is steady, a jump is not).
struct beat_second {
    double t = 0;
    double beat = 0;
    bool steady = false;
};

std::vector<beat_second> beat_seconds(const stereo_sound& sound, double window_s = 1.0,
                                      beat_kind kind = beat_kind::binaural);

} // namespace meter
