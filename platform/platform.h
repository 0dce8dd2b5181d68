// The platform seam: the port, the console and the clock.
//
// Both programs call only these operations. Two implementations exist: the real
// one (terminal, monotonic clock, a parallel port or GPIO lines; library
// platform_real) and the simulated one (virtual clock, scripted console,
// recorded port; library platform_sim). Which one a program gets is decided when it is linked.
#pragma once

#include "announcements.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Sets the platform up for the run (the terminal, the clock); called once,
// from main, before any other operation. What it sets is put back at exit.
void platform_start();

// Says once, on standard error, what the light's timing lacks, where it
// lacks anything: the real platform when it could not have real-time
// scheduling. Called by a program that is about to flash.
void note_flash_timing();

// The registers the programs write, whatever the device: the parallel port's
// data register (pins 2 to 9) and its control register.
constexpr std::uint16_t DATA_PORT = 0x378;
constexpr std::uint16_t CONTROL_PORT = 0x37A;

// The program ends when the descriptor fd reaches its end: its other end
// closed, as when the program that started this one is gone, however it died.
// It ends as on SIGTERM (on the real platform dark, the device released and
// the terminal as it was found), also when it was started with SIGTERM
// ignored; a thread of its own watches fd. False, with what is wrong in
// problem, when fd is not an open descriptor.
bool end_with_lifeline(int fd, std::string& problem);

// Writes one byte to an I/O address.
void port_write(std::uint16_t port, std::uint8_t value);

// Chooses the device that port_write drives, by its name (device.h has the
// forms), before the first write; the default is the parallel port. Gives
// false, with what is wrong in problem, for a name that is no device.
bool choose_device(std::string_view device, std::string& problem);

// A device that dims by itself (PWM channels: each channel's duty at a
// carrier too fast to see) takes a level for its bits, so that a program
// need not switch bits to make a brightness. Parallel ports and GPIO lines
// have no dimming of their own.
//
// Whether the device dims by itself, and how finely at a carrier of
// carrier_hz (0: the device's own; PWM channels 20 kHz, 100 Hz to 1 MHz):
// the steps from dark (level 0) to full (level steps), with that carrier
// from the next level write on; 0 for a device without dimming of its own.
std::uint32_t dimming_steps(float carrier_hz);

// Sets the bits of mask in the register at port to level (0 dark, the
// steps dimming_steps gave full, above that full too), its other bits as
// they are, so that each eye may have a level of its own at the same moment.
// On a device without dimming of its own the bits are lit at any level
// above 0: the register as last written, with them lit or dark. (A
// port_write puts every bit of its register at full or dark again.)
void port_write_level(std::uint16_t port, std::uint8_t mask, std::uint32_t level);

// Writes console text that is already UTF-8. It is shown at once, before the
// next wait or read, also when it ends no line. Programs use print() instead.
void console_write(std::string_view utf8);

// Reads one line of console input, echoed as typed, without its line end.
// Returns false at end of input (no line at all), true for any line, empty too.
bool read_line(std::string& line);

// True when a key has been pressed and not yet read. Keys come from a
// terminal only: input that is not one holds lines, and no key.
bool key_waiting();

// Reads one key code, 0 to 255, without echo. A key without a character of its
// own (an arrow or function key) comes as two codes, 0 and then a scan code,
// one per call, so that only the Esc key gives 27. Gives 0 at end of input.
int read_key();

// Waits us microseconds (0 returns at once). A wait that begins right after
// the last one ended counts from that end, so the time spent between waits
// (the port writes) never adds up; after reading input it counts from now.
void sleep_us(std::uint32_t us);

// The same wait of ms * 1000 microseconds.
inline void sleep_ms(std::uint16_t ms) { sleep_us(std::uint32_t{ms} * 1000); }

// The monotonic clock, in microseconds: the time a run's events are stamped
// with (the simulator's virtual time).
std::uint64_t monotonic_us();

// Waits until the monotonic clock reaches deadline_us, on an absolute grid:
// however late a wait returns, the next deadline is the caller's, not counted
// from the late return. Returns at once when the deadline has passed. Gives
// the clock's time when it returned (at or after the deadline). A sleep_us
// right after it counts from its deadline.
std::uint64_t sleep_until_us(std::uint64_t deadline_us);

// True on the simulated platform: its clock moves only by the waits, so
// nothing that runs beside the light can make an edge late, and what keeps
// pace with the light (the record of its delivery) may hold it up instead
// of leaving things out.
bool time_is_virtual();

// The calling thread, one that runs beside the light (the record's), takes
// the normal scheduling, below the light's real-time priority, so that it
// never holds an edge up.
void run_below_the_light();

// Light sensors before the eyes (--sensor): GPIO input lines whose edges the
// platform reads with the kernel's timestamps on the monotonic clock.
struct sensor_edge {
    std::int64_t at_ns = 0;
    std::uint8_t line = 0; // in the order named: 0 before the left eye, 1 the right
    bool high = false;     // the line's level from then on
};

// Opens the sensor a name gives (gpio:CHIP:LINE[,LINE]) for the rest of the
// run: levels gets each line's level now (bit i for line i). False, with what
// is wrong in problem, when it cannot be read; the run then goes on without.
bool open_sensor(std::string_view name, std::uint8_t& levels, std::string& problem);
// Waits up to timeout_us for edges and takes those that have come, oldest
// first on each line, up to edges.size(); gives how many, or -1 (and says
// why in problem) once the sensor cannot be read any more.
int read_sensor(std::span<sensor_edge> edges, std::uint32_t timeout_us, std::string& problem);
// Gives the sensor's lines back.
void close_sensor();

// A status line below the console output (--progress): a thread of its own
// shows what line() gives about once a second, rewriting it in place, and the
// console clears it before it shows more output. On a terminal only: elsewhere
// false, and nothing is shown.
bool start_status_line(std::string (*line)());
// Stops the status line; on a terminal it ends with last and a line end.
void end_status_line(std::string_view last);

// Sound with the light (the records are sound's: announcements.h). Without
// start_sound the announcements below do nothing.

// Starts the sound for the rest of the run. False, with what is wrong in
// problem, when the output cannot be opened; the run then goes on silent.
bool start_sound(const sound_settings& settings, std::string& problem);

// A run starts now.
void light_run_starts(const light_run& run);
// The run just started ended early, dark, after cycles_done cycles.
void light_run_cut(std::uint32_t cycles_done);
// The light rests after its last run: no run follows until the next start.
void light_rests();
// A session's sound changes from now on (or, straight after a run, from its
// end): announced at the start of the step that it comes before.
void sound_changes(const sound_change& change);
