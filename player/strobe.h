// The strobe engine: the timing of a frequency, one strobe run of the pair,
// and menu entry 2, Stroboscopy.
#pragma once

#include "channels.h"
#include "light_timing.h"

#include <cstdint>
#include <limits>
#include <vector>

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

// With sound on, + and - during a run raise and lower its level by 3 dB.
void use_volume_keys();
// Reads a key pressed during a run, if any: true for Esc. With the volume
// keys in use, + and - change the sound's level.
bool esc_pressed();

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
    flash_timing timing = flash_timing::classic;
};

// The brightness over session time, in percent: `from` until start_us, then
// a straight line to `to` over over_us, then `to`.
struct brightness_glide {
    float from = 100;
    float to = 100;
    std::int64_t start_us = 0;
    std::int64_t over_us = 0;
    float at(std::int64_t session_us) const;
    // Full (100 %) all the way from one time to another.
    bool full(std::int64_t from_us, std::int64_t to_us) const;
};

// What a run's cycles look like beyond their frequency.
struct light_shape {
    float duty = 50;                   // percent of each cycle an eye is lit
    std::int32_t pwm_period_us = 1000; // of the PWM below full brightness
    brightness_glide brightness{};
};

enum class run_kind { flash, ramp, rest };

// One run of the light as the engine makes it: a strobe run, a ramp or a rest.
struct planned_run {
    float frequency; // asked for (a ramp's first); the light flashes at flash_hz()
    float seconds;
    char style;
    pulse_timing timing;  // the classic timing of frequency
    std::uint32_t cycles; // a strobe run's each 2 * half_us long
    run_kind kind = run_kind::flash;
    float to_hz = 0; // a ramp's last
    flash_timing clock = flash_timing::classic;
    std::int32_t half_us = 0; // of each cycle; a ramp's first
    light_shape shape{};
    std::int64_t start_us = 0;  // in the session's time, as planned
    std::int64_t length_us = 0; // to the end of its last cycle
    std::uint64_t length_ms() const { return static_cast<std::uint64_t>(length_us) / 1000; }
    float flash_hz() const { return ::flash_hz(half_us, clock); }
    ramp_walk walk() const { return {frequency, to_hz, seconds, clock}; }
};

// A strobe run of seconds at frequency, its style, timing and shape, from
// the session's time start_us.
planned_run plan_run(float frequency, float seconds, char style, flash_timing timing,
                     const light_shape& shape = {}, std::int64_t start_us = 0);

// One cycle as the engine lights it, from its start (0) to its end (2 *
// half_us). Alternating, the right eye's lit time may run on into the next
// cycle: carried_us of it are left at this cycle's start, begun
// carried_since_us before it.
struct cycle_plan {
    std::int32_t half_us = 0;
    std::int32_t lit_us = 0;
    bool alternating = false;
    std::int32_t carried_us = 0;
    std::int32_t carried_since_us = 0;
    bool last = false; // the run ends with this cycle, all dark
    std::int32_t pwm_period_us = 1000;
    brightness_glide brightness{};
    std::int64_t session_us = 0; // the cycle's start in the session's time
};

// Which eyes are lit from at_us on.
struct light_edge {
    std::int64_t at_us;
    lit_eyes lit;
    bool operator==(const light_edge&) const = default;
};

// The pair through one cycle: the state at 0, then each change, up to and
// including its end. Below full brightness each lit time is filled with PWM
// periods from its lit edge, each lit for the brightness at its start, the
// last cut at the dark edge.
void cycle_edges(const cycle_plan& cycle, std::vector<light_edge>& edges);

// Flashes a planned strobe run or ramp (no heading): its cycles as
// cycle_edges lays them out, edge after edge, each a deadline chained to the
// last. 1 when it ran to its end, 0 after Esc, dark.
int flash_cycles(const planned_run& run, light_after after = {});

// A strobe run with its heading line.
int strobe_run(const planned_run& run, light_after after = {});

// A rest: dark for the run's length. 1 at its end, 0 after Esc.
int rest_run(const planned_run& run);

// Flashes the pair at frequency for seconds, style 'S'/'s' both eyes together
// or 'A'/'a' one after the other, with after what follows it. 1 when it ran to
// its end, 0 after Esc.
int strobe(float frequency, float seconds, char style, light_after after = {});

// How many cycles of 2 * delay_ms a strobe run of seconds makes: the run ends
// only between cycles, once it has lasted its time.
std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms);
// The same for cycles of 2 * half_us.
std::uint32_t run_cycles(float seconds, std::int32_t half_us);

// Menu entry 2: a strobe run at a typed frequency, duration and style.
void stroboscopy_mode();

} // namespace player
