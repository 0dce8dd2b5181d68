// The simulator's command line:
//   pulsarion-sim [OPTION]... PROGRAM [PROGRAM OPTION]...
// The simulator's own options (--trace, --sound-file, --key, --keys, --from,
// --length, --echo, --progress-fd) are read
// wherever they stand, --help and --version before PROGRAM only; every other
// argument after PROGRAM goes to the program.
#pragma once

#include "options.h"
#include "sim_platform.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A program the simulator can run, started through its command function.
struct program_entry {
    const char* name;
    int (*command)(int argc, char** argv);
};

// What a command line asks the simulator to do.
struct sim_command {
    const program_entry* program = nullptr; // null when only help or the version is asked for
    const option_row* answer = nullptr;     // --help or --version, given before PROGRAM
    const char* trace_name = nullptr;       // no trace when null
    const char* sound_name = nullptr;       // no sound file when null
    std::vector<key_press> keys;            // in command-line order
    const char* keys_name = nullptr;        // more keys, from this file, after them
    std::uint64_t from_us = 0;              // the stretch traced and rendered
    std::optional<std::uint64_t> length_us;
    bool echo = false;               // lines read are shown
    int progress_fd = -1;            // the virtual time reached goes there, a line at a time
    std::vector<char*> program_args; // for the program: argv[0] is its name
};

// One of the simulator's own options: take() stores it (value is null for an
// option without one), or gives false with what is wrong in problem.
struct sim_option {
    option_row row;
    bool (*take)(sim_command& command, char* value, std::string& problem);
};

// Reads args (the simulator's name left out). Gives false with what is wrong
// in problem, naming the word at fault: no program, an unknown program, an
// option before PROGRAM that is not the simulator's, an option without its
// value, or a bad value. --help or --version before PROGRAM ends the reading:
// answer names it.
bool read_sim_command(std::span<char* const> args, std::span<const program_entry> programs,
                      sim_command& command, std::string& problem);

// The usage text for these programs.
std::string sim_usage(std::span<const program_entry> programs);

// A decimal number of seconds ("12", "12.5", ".5"; no sign, no exponent) as
// whole microseconds, a time between two microseconds counting from the later
// one; nothing for any other text or beyond 10^12 s.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

// A key code: decimal 0 to 255 (at most three digits) or "esc" for 27.
std::optional<std::uint8_t> parse_key_code(std::string_view text);

// A key press as SECONDS=CODE; nothing for any other text.
std::optional<key_press> parse_key_press(std::string_view text);

// The key presses of a --keys file's text: one SECONDS=CODE a line; blank
// lines and lines that begin with '#' are passed over. Gives false, with
// "LINE: what is wrong" in problem, at the first bad line.
bool parse_key_lines(std::string_view text, std::vector<key_press>& keys, std::string& problem);

} // namespace sim
