// The simulated platform: a virtual clock, a scripted console and a recorded
// port. Programs linked with it run exactly as on the real platform, in
// virtual time.
//
// - The clock starts at 0 and only the waits move it: a wait that follows the
//   last one within a millisecond counts from its deadline, as the real
//   clock's do, so without stalls every wait takes exactly the time asked.
//   A stall holds the program up for a while at a given time, as a busy
//   machine does: the wait that spans it ends late.
// - read_line takes the next line of the input stream; nothing is echoed,
//   unless echo is set: then the line and a line end are shown once read.
// - Keys are pressed at given virtual times. Keys pressed and unread when
//   read_line is called are typed before the line: up to and including the
//   first Enter (13) they are the whole line; without an Enter the next input
//   line follows them.
// - Every port write is written, when a trace stream is set, to it as
//   "TIME PORT VALUE" (microseconds, 0x%04x, 0x%02x), and recorded with its
//   time unless the setup says not to keep them.
// - A device that dims by itself (pwm:...) takes level writes, recorded
//   with their mask, level and steps, and traced as "TIME PORT level MASK
//   LEVEL/STEPS" (0x%02x, then decimals: 0x0378 level 0x02 25000/50000).
//   On any other device a level write is the port write it becomes.
// - start_sound always succeeds; the light's announcements are kept as a
//   schedule in virtual time, from which write_sound renders the run's sound;
//   or, once stream_sound is called, the sound is rendered into a file as the
//   run goes and the schedule keeps only what is still to be heard.
#pragma once

#include "schedule.h"
#include "sound_file.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct key_press {
    std::uint64_t at_us; // virtual time of the press
    std::uint8_t code;
};

// The program held up for held_us from virtual time at_us on.
struct stall {
    std::uint64_t at_us;
    std::uint64_t held_us;
};

struct port_record {
    std::uint64_t at_us;
    std::uint16_t port;
    std::uint8_t value; // the register's bits lit, at any level
    // A level write (steps above 0): the bits of mask at level of steps.
    std::uint8_t mask = 0;
    std::uint32_t level = 0;
    std::uint32_t steps = 0;
};

struct setup {
    std::istream* lines = nullptr;   // input lines; none when null
    std::ostream* console = nullptr; // console bytes; dropped when null
    std::ostream* trace = nullptr;   // trace lines; none when null
    std::vector<key_press> keys;     // in command-line order
    bool echo = false;               // each line read is shown, as a terminal shows it
    bool keep_writes = true;         // writes() has every port write
    std::vector<stall> stalls = {};  // in time order
    // Only a stretch of the run is traced and rendered: from from_us on, and
    // when until_us is set the simulation ends there (a wait that reaches it
    // throws stretch_over, for the simulator's main to end the run with).
    std::uint64_t from_us = 0;
    std::optional<std::uint64_t> until_us = std::nullopt;
    // Called with the virtual time reached, after a wait, at most once every
    // PROGRESS_EVERY of real time: for the simulator's progress line.
    void (*progress)(std::uint64_t virtual_us) = nullptr;
};

constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);

struct stretch_over {};

// Resets the clock, the keys and the record, and takes the new setup.
void start(setup config);

std::uint64_t now_us();
const std::vector<port_record>& writes();

// The light's schedule so far, in virtual nanoseconds, and the settings of
// start_sound (none when it was not called).
const sound::schedule& light_schedule();
const sound_settings* sound_started();

// Writes the sound of the run so far as a WAV file (silence when start_sound
// was not called): sample n at virtual time n / sound::RATE, up to the present
// or to the end of the last fade-out, whichever is later.
bool write_sound(const sound::byte_sink& sink); // false when a write failed
void write_sound(std::ostream& out);

// From now on the run's sound is rendered as the run goes, into the empty
// file open at fd in format, through libsndfile (silence when start_sound is
// never called): sample n at virtual time from_us + n / sound::RATE, each as
// soon as nothing the program may still do can change it, up to until_us.
bool stream_sound(int fd, sound::file_format format, std::string& why);
// The run is over: the rest of its sound, up to the present or to the end of
// the last fade-out, whichever is later, and the file closed. False, with the
// reason in why, when a write failed, now or while the run went on.
bool end_sound(std::string& why);

// What one run of a program did.
struct run_result {
    int status;
    std::string console;
    std::vector<port_record> writes;
    std::uint64_t end_us;
};

// Runs program with input lines and keys, from virtual time 0.
run_result run(int (*program)(), const std::string& input, std::vector<key_press> keys = {});

// The same for a program's command line: args are its words, its name first.
run_result run_command(int (*command)(int, char**), std::vector<std::string> args,
                       const std::string& input, std::vector<key_press> keys = {});

// Key presses at whole virtual seconds.
key_press key_at(double seconds, std::uint8_t code);

} // namespace sim
