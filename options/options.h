// A program's command line: options written --name, --name VALUE or
// --name=VALUE, checked against the program's own table of options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The exit status of a command line that cannot be run.
constexpr int USAGE_STATUS = 2;

struct option_row {
    const char* name;       // without the leading "--"
    const char* value_name; // nullptr for an option without a value
    const char* help;       // what it does, for the usage; a line end begins another line
};

struct given_option {
    const option_row* row;
    std::string_view value; // empty for an option without a value
    bool is(std::string_view name) const { return name == row->name; }
};

// Reads args (the program name left out) against rows, in order. Gives false
// with what is wrong in problem: an unknown option, a missing or unwanted
// value, or an argument that is no option.
bool read_options(std::span<char* const> args, std::span<const option_row> rows,
                  std::vector<given_option>& given, std::string& problem);

// The value of the last --name given; nothing when it was not given.
std::optional<std::string_view> last_value(std::span<const given_option> given,
                                           std::string_view name);

// "usage: PROGRAM SYNOPSIS", the options with their help, then more.
std::string usage_text(std::string_view program, std::span<const option_row> rows,
                       std::string_view more, std::string_view synopsis = "[OPTION]...");

// The name a program was started by, without its directory.
std::string_view program_name(const char* argv0, std::string_view fallback);

// "PROGRAM (Pulsarion) VERSION" and a line end, for --version.
std::string version_text(std::string_view program);

// Says what is wrong and shows the usage on standard error; gives USAGE_STATUS.
int usage_error(std::string_view program, std::string_view problem, std::string_view usage);

// The two options every program has.
constexpr option_row HELP_OPTION = {"help", nullptr, "show this help and exit"};
constexpr option_row VERSION_OPTION = {"version", nullptr, "show the version and exit"};
// Both programs light the LEDs through a device; its forms are DEVICE_USAGE.
constexpr option_row DEVICE_OPTION = {"device", "DEVICE",
                                      "light the LEDs through DEVICE (see below)"};

// The variable that names the device when --device is not given.
constexpr const char* DEVICE_VARIABLE = "PULSARION_DEVICE";

// The device a command line names: option_value (the value of --device)
// when it is given, else the environment variable, else the default; and
// where it came from, for messages.
struct named_device {
    std::string_view text;
    std::string from;
};
named_device device_named(std::optional<std::string_view> option_value);

// Chooses the device a command line names. Gives false with what is wrong,
// and where it came from, in problem.
bool choose_named_device(std::optional<std::string_view> option_value, std::string& problem);
// The same name only checked, nothing chosen: for a program that starts
// others on the device.
bool check_named_device(std::optional<std::string_view> option_value, std::string& problem);

// A program's command line, read: the name it was started by, its usage, and
// the options given.
struct command_line {
    std::string_view name;
    std::string usage;
    std::vector<given_option> given;
};

// Reads argv (argv[0] the program's name, fallback when there is none) against
// rows, with more after the options in the usage (synopsis after the
// program's name). Gives nothing when the
// program is to end at once, its exit status in status: 0 after --help or
// --version (shown), USAGE_STATUS after a bad command line (said, with the
// usage, on standard error).
std::optional<command_line> read_command_line(int argc, char** argv, std::string_view fallback,
                                              std::span<const option_row> rows,
                                              std::string_view more, int& status,
                                              std::string_view synopsis = "[OPTION]...");
