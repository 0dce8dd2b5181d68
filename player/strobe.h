// The strobe engine: the timing of a frequency, one strobe run of the pair,
// and menu entry 2, Stroboscopy.
#pragma once

#include "channels.h"

#include <cstdint>
#include <limits>

// Intermediate results are IEEE 754 double-extended: a 64-bit significand.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be x87 double-extended precision");

namespace player {

// The program's one channel pair, filled at start-up and never changed after.
extern channel_pair pair;

// The timing really used for a frequency: whole-millisecond half-periods.
struct pulse_timing {
    std::int16_t delay_ms; // time lit, and time dark
    float actual_hz;       // 1000 / (2 * delay_ms)
};

constexpr double RESOLUTION_HZ = 0.1; // manual frequencies are multiples of this
constexpr float LEADING_ZERO_HZ = 10; // below this a "0" keeps two digits before the point
constexpr int ESC = 27;

// Styles: 'S' or 's' both eyes together, 'A' or 'a' one after the other.
inline bool is_alternating(char style) { return style == 'A' || style == 'a'; }
inline bool is_simultaneous(char style) { return style == 'S' || style == 's'; }

pulse_timing half_period(float frequency);

// True when frequency is, in single precision, a whole multiple of 0.1 Hz.
bool resolution_ok(float frequency);

// What the light is expected to do right after a strobe run: go on as it
// (unless a caller knows better), rest, or flash at a frequency in a style.
// It goes with the run's announcement, so that the sound can follow the light
// from one run to the next, and fade after the last, on time.
struct light_after {
    enum { same, rest, run } what = same;
    float frequency = 0; // for run
    char style = 0;      // for run
};

// Flashes the pair at frequency for seconds, style 'S'/'s' both eyes together
// or 'A'/'a' one after the other, with after what follows it. 1 when it ran to
// its end, 0 after Esc.
int strobe(float frequency, float seconds, char style, light_after after = {});

// How many cycles of 2 * delay_ms a strobe run of seconds makes: the run ends
// only between cycles, once it has lasted its time.
std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms);

// Menu entry 2: a strobe run at a typed frequency, duration and style.
void stroboscopy_mode();

} // namespace player
