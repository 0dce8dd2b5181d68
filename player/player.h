// The player: start-up, the mode menu, steady light, the strobe engine,
// frequency slips and the session programs.
#pragma once

#include "channels.h"
#include "session_file.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Intermediate results are IEEE 754 double-extended: a 64-bit significand.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be x87 double-extended precision");

namespace player {

// The program's one channel pair, filled at start-up and never changed after.
extern channel_pair pair;

// The whole program: darkens the port, loads the pair, runs the menu until
// the user quits. Returns the exit status.
int player_main();

// The program run from its command line (argv[0] its name): the options
// checked, then what they ask for. Returns the exit status.
int player_command(int argc, char** argv);

// One pass of the menu; 1 to show it again, 0 to quit.
int menu_pass();
void print_banner();

// Menu entry 1: both channels lit until Enter.
void lights_on_mode();

// The timing really used for a frequency: whole-millisecond half-periods.
struct pulse_timing {
    std::int16_t delay_ms; // time lit, and time dark
    float actual_hz;       // 1000 / (2 * delay_ms)
};

constexpr double RESOLUTION_HZ = 0.1; // manual frequencies are multiples of this
constexpr float SLIP_STEP_HZ = 0.1f;  // a slip's change from one run to the next
constexpr float MAX_STROBE_HZ = 500;  // above this the half-period is under 1 ms
constexpr float LEADING_ZERO_HZ = 10; // below this a "0" keeps two digits before the point
constexpr int ESC = 27;

// Styles: 'S' or 's' both eyes together, 'A' or 'a' one after the other.
inline bool is_alternating(char style) { return style == 'A' || style == 'a'; }
inline bool is_simultaneous(char style) { return style == 'S' || style == 's'; }

pulse_timing half_period(float frequency);

// True when frequency is, in single precision, a whole multiple of 0.1 Hz.
bool resolution_ok(float frequency);

// What the light is expected to do right after the next strobe run: go on
// as it (unless a caller knows better), rest, or flash at a frequency in a
// style. It goes with the run's announcement, so that the sound can follow the
// light from one run to the next, and fade after the last, on time.
struct light_after {
    enum { same, rest, run } what = same;
    float frequency = 0; // for run
    char style = 0;      // for run
};
extern light_after after_run;

// Flashes the pair at frequency for seconds, style 'S'/'s' both eyes together
// or 'A'/'a' one after the other. 1 when it ran to its end, 0 after Esc.
int strobe(float frequency, float seconds, char style);

// How many cycles of 2 * delay_ms a strobe run of seconds makes: the run ends
// only between cycles, once it has lasted its time.
std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms);

// Menu entry 2: a strobe run at a typed frequency, duration and style.
void stroboscopy_mode();

// Steps from one frequency to another in 0.1 Hz runs of one style over seconds.
// 1 when every run reached its end, 0 as soon as one was aborted.
int slip(float from, float to, float seconds, char style);

// A slip's number of 0.1 Hz steps: its span times ten, to the nearest whole
// number (halves up). It makes one run more than that.
std::int16_t slip_step_count(float from, float to);

// Asks for a time and counts it down; 1 to start the session, 0 when a key
// (left unread) or the end of input cancelled it.
int count_down();

// Counts count seconds down, as count_down does once it has the time.
int count_down_from(std::int16_t count);

// Prints the heading and runs the steps, each a slip or a strobe run; after
// an aborted step, ends or goes on with the next as the session says.
void run_session(const session_program& program);

// The session programs of menu entries 3, 4 and 5.
extern const session_program DELTA_FORCE;
extern const session_program QUICK_THETA;
extern const session_program PLASTIK;
void delta_force();
void quick_theta();
void plastik();

// One strobe run of a session as the engine makes it.
struct planned_run {
    float frequency; // asked for; the light flashes at timing.actual_hz
    float seconds;
    char style;
    pulse_timing timing;
    std::uint32_t cycles; // each 2 * timing.delay_ms long
    std::uint64_t length_ms() const {
        return std::uint64_t{cycles} * 2 * static_cast<std::uint64_t>(timing.delay_ms);
    }
};

// Every strobe run of a session run to its end, in order.
std::vector<planned_run> planned_runs(const session_program& program);

// What --check tells of a session: title, steps, lengths, flash range, bands.
std::string session_report(const session_file& file);

// The session file at path, read and checked; nothing when it is bad, with
// its errors reported on standard error.
std::optional<session_file> good_session_file(const char* path);

// player --session FILE [--countdown N]: runs a good file as the menu runs a
// built-in program, after the countdown (asked for when countdown is empty).
int session_command(const session_file& file, std::optional<std::int16_t> countdown);

// player --check FILE: the report on a good file, on standard output.
int check_command(const session_file& file);

} // namespace player
