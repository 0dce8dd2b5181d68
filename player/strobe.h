// The strobe engine: the timing of a frequency, one strobe run of the pair,
// and menu entry 2, Stroboscopy.
#pragma once

#include "channels.h"
#include "walk.h"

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

pulse_timing half_period(float frequency);

// With sound on, + and - during a run raise and lower its level by 3 dB.
void use_volume_keys();
// Reads a key pressed during a run, if any: true for Esc. With the volume
// keys in use, + and - change the sound's level.
bool esc_pressed();

// True when frequency is, in single precision, a whole multiple of 0.1 Hz.
bool resolution_ok(float frequency);

// Where a session's time 0 lies on the monotonic clock. The session's first
// run lays it (and the first after Esc, again) just before its first edge,
// so that what was set up until then (the step's heading, the sound's
// announcement, the record) is not counted against that edge.
struct grid_origin {
    bool laid = false;
    std::uint64_t at_us = 0;
};

// Where the edges of a session of the exact timing lie: on one grid, each
// edge's deadline its planned time in the session from the origin, whatever
// came late before it. Off (the classic timing, a run on its own), each wait
// follows the last, chained to its deadline.
struct light_grid {
    bool on = false;
    grid_origin* origin = nullptr; // the session's, when on
};

// Edges a stall swallowed on the grid, since the program started: edges whose
// time was over before the engine got to them, passed by, not played late.
extern std::uint64_t grid_edges_swallowed;

// Flashes a planned strobe run or ramp (no heading): its cycles as the plan
// lays them out (plan::cycle_walk, plan::cycle_edges), edge after edge, on
// the grid or each a deadline chained to the last. 1 when it ran to its end,
// 0 after Esc, dark.
int flash_cycles(const plan::planned_run& run, plan::light_after after = {}, light_grid grid = {});

// A strobe run with its heading line.
int strobe_run(const plan::planned_run& run, plan::light_after after = {}, light_grid grid = {});

// A rest: dark for the run's length. 1 at its end, 0 after Esc.
int rest_run(const plan::planned_run& run, light_grid grid = {});

// Flashes the pair at frequency for seconds, style 'S'/'s' both eyes together
// or 'A'/'a' one after the other, with after what follows it. 1 when it ran to
// its end, 0 after Esc.
int strobe(float frequency, float seconds, char style, plan::light_after after = {});

// How many cycles of 2 * delay_ms a strobe run of seconds makes: the run ends
// only between cycles, once it has lasted its time.
std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms);

// Menu entry 2: a strobe run at a typed frequency, duration and style.
void stroboscopy_mode();

} // namespace player
