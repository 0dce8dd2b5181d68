/*
 * Turns the simulator's argument words into a sim_command, and the text of key presses into times
 * and codes. read_sim_command walks the words once, looks each up in the OPTIONS table and lets
 * that row's reader store the value or explain what is wrong with it. The same table supplies the
 * usage text, so a new row is both read and documented. The result keeps pointers into the
 * arguments and the program list rather than copies, so both must outlive it. Functions that can
 * fail report through their result and leave printing to the caller.
 */
#include "command_line.h"

#include "text.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace sim {

namespace {

// Keeps the pointer, not a copy of the name. Given twice, the option's last value wins.
bool take_trace(sim_command& command, char* value, std::string&) {
    command.trace_name = value;
    return true;
}

bool take_sound_file(sim_command& command, char* value, std::string&) {
    command.sound_name = value;
    return true;
}

// The row has no value name, so the value passed here is null and is left unnamed.
bool take_echo(sim_command& command, char*, std::string&) {
    command.echo = true;
    return true;
}

constexpr const char* KEY_FORM = "a key is given as SECONDS=CODE, CODE 0 to 255 or esc";

// Each use appends, so repeated keys add up. The message depends on the mistake: "12" lacks the
// '=' and gets the short form, while "12=300" has it and gets the form that also states the range
// of codes.
bool take_key(sim_command& command, char* value, std::string& problem) {
    const std::optional<key_press> key = parse_key_press(value);
    if (!key) {
        problem = "--key " + quoted(value) + ": " +
                  (std::string_view(value).find('=') == std::string_view::npos
                       ? "a key is given as SECONDS=CODE"
                       : KEY_FORM);
        return false;
    }
    command.keys.push_back(*key);
    return true;
}

// Only the name is stored here; the file's text goes through parse_key_lines later.
bool take_keys(sim_command& command, char* value, std::string&) {
    command.keys_name = value;
    return true;
}

// Shared by the options that take a time; option is only for the message. us is written on success
// alone.
bool take_time(const char* option, char* value, std::uint64_t& us, std::string& problem) {
    const std::optional<std::uint64_t> at = parse_seconds(value);
    if (!at) {
        problem = std::string(option) + " " + quoted(value) +
                  ": a time is given in seconds (a decimal, such as 90 or 12.5)";
        return false;
    }
    us = *at;
    return true;
}

bool take_from(sim_command& command, char* value, std::string& problem) {
    return take_time("--from", value, command.from_us, problem);
}

// Reads into a local first because length_us is optional: an absent length must stay distinct from
// a length of 0.
bool take_length(sim_command& command, char* value, std::string& problem) {
    std::uint64_t us = 0;
    if (!take_time("--length", value, us, problem)) {
        return false;
    }
    command.length_us = us;
    return true;
}

bool take_progress_fd(sim_command& command, char* value, std::string& problem) {
    constexpr std::uint64_t HIGHEST_FD = 1023;
    const std::optional<std::uint64_t> fd = bounded_whole(value, HIGHEST_FD);
    // The length test refuses five characters or more whatever their value, such as 00005.
    if (!fd || std::string_view(value).size() > 4) {
        problem = "--progress-fd " + quoted(value) + ": a descriptor is a number, 0 to 1023";
        return false;
    }
    command.progress_fd = static_cast<int>(*fd);
    return true;
}

// clang-format off
constexpr sim_option OPTIONS[] = {
    // the row                                                                      its reader
    {{"trace", "FILE", "write each port write as: TIME PORT VALUE"},                take_trace},
    {{"sound-file", "FILE", "write the run's sound (program option --sound), 48 kHz\n"
                            "stereo, sample n at n / 48000 s, as WAV, FLAC or Ogg\n"
                            "Vorbis by FILE's extension: .wav, .flac or .ogg"},   take_sound_file},
    {{"key", "SECONDS=CODE", "press key CODE (0 to 255, or esc) at virtual time\n"
                             "SECONDS (a decimal, such as 12.5); again for more keys"}, take_key},
    {{"keys", "FILE", "press the keys FILE lists, one SECONDS=CODE a line\n"
                      "(a file or a pipe; # begins a comment line)"},             take_keys},
    {{"from", "SECONDS", "trace and render only from virtual time SECONDS on"},     take_from},
    {{"length", "SECONDS", "end the simulation SECONDS after --from (or after 0)"}, take_length},
    {{"echo", nullptr, "show each input line once read, as a terminal does"},      take_echo},
    {{"progress-fd", "FD", "write the virtual time reached, in milliseconds, a line\n"
                           "about every quarter second, to descriptor FD (a sound\n"
                           "file's rendering shows a progress line on a terminal)"},
                                                                                    take_progress_fd},
};
// clang-format on

// Answered before PROGRAM only: after it they are the program's.
constexpr option_row ANSWERS[] = {HELP_OPTION, VERSION_OPTION};

const sim_option* find_option(std::string_view arg) {
    for (const sim_option& option : OPTIONS) {
        // The prefix test must come first: substr(2) throws on a word shorter than two characters,
        // such as "-". The rest must match the whole name, so --key and --keys stay apart and
        // "--trace=x" is not found.
        if (arg.starts_with("--") && arg.substr(2) == option.row.name) {
            return &option;
        }
    }
    return nullptr;
}

const option_row* find_answer(std::string_view arg) {
    for (const option_row& row : ANSWERS) {
        if (arg.starts_with("--") && arg.substr(2) == row.name) {
            return &row;
        }
    }
    return nullptr;
}

std::string program_list(std::span<const program_entry> programs) {
    std::string text;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        text += i == 0 ? "" : " or ";
        text += programs[i].name;
    }
    return text;
}

} // namespace

// The order of the tests decides who gets a word. The simulator's options come first, so they are
// taken even after PROGRAM; then, once a program is set, everything else is its own. For "--key
// 5=esc player --echo --sound", the key and echo are stored and program_args becomes "player",
// "--sound".
bool read_sim_command(std::span<char* const> args, std::span<const program_entry> programs,
                      sim_command& command, std::string& problem) {
    command = sim_command{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (const sim_option* option = find_option(arg)) {
            char* value = nullptr;
            if (option->row.value_name != nullptr) {
                if (i + 1 == args.size()) {
                    problem = std::string(arg) + " needs a value (" + option->row.value_name + ")";
                    return false;
                }
                // The next word is the value whatever it looks like: "--trace --echo" names a
                // trace file "--echo".
                value = args[++i];
            }
            if (!option->take(command, value, problem)) {
                return false;
            }
        } else if (command.program != nullptr) {
            command.program_args.push_back(args[i]);
        } else if (const option_row* answer = find_answer(arg)) {
            command.answer = answer;
            // Stops at once with program still null, so callers must look at answer before using
            // program. Words after this one are not checked.
            return true;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" ends here too, while an empty word falls through and is reported as an
            // unknown program.
            problem = "unknown option " + quoted(arg) + " before PROGRAM";
            return false;
        } else {
            for (const program_entry& p : programs) {
                if (arg == p.name) {
                    command.program = &p;
                    break;
                }
            }
            if (command.program == nullptr) {
                problem = "unknown program " + quoted(arg) + " (" + program_list(programs) + ")";
                return false;
            }
            // The program's own name goes in first, to serve as its argv[0].
            command.program_args.push_back(args[i]);
        }
    }
    if (command.program == nullptr) {
        problem = "no program named (" + program_list(programs) + ")";
        return false;
    }
    return true;
}

std::string sim_usage(std::span<const program_entry> programs) {
    std::vector<option_row> rows(std::begin(ANSWERS), std::end(ANSWERS));
    for (const sim_option& option : OPTIONS) {
        rows.push_back(option.row);
    }
    const std::string more =
        "PROGRAM (" + program_list(programs) +
        ") runs on the simulated platform: in virtual time,\n"
        "its input lines from standard input, its console on standard output.\n"
        "The simulator's options but --help and --version may also follow PROGRAM;\n"
        "every other argument after PROGRAM goes to the program (see PROGRAM --help).\n";
    return usage_text("pulsarion-sim", rows, more, "[OPTION]... PROGRAM [PROGRAM OPTION]...");
}

// The fraction is gathered as six digits of microseconds. "12.5" gives whole 12 and micro 5,
// padded to 500000, so the result is 12500000.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    constexpr std::uint64_t LIMIT_S = 1'000'000'000'000ULL;
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so whole cannot overflow however long the text is, and its
        // product with 1'000'000 below fits in 64 bits.
        if (whole > LIMIT_S) {
            return std::nullopt;
        }
    }
    bool has_digits = i > 0;
    std::uint64_t micro = 0;
    bool beyond = false;
    if (i < text.size() && text[i] == '.') {
        int places = 0;
        for (++i; i < text.size() && is_digit(text[i]); ++i, ++places) {
            has_digits = true;
            if (places < 6) {
                micro = micro * 10 + static_cast<std::uint64_t>(text[i] - '0');
            } else if (text[i] != '0') {
                // Nonzero digits past the sixth place only mark that the time lies after the last
                // whole microsecond: "0.0000001" becomes 1, while "0.0000010" is exactly 1 and is
                // not raised.
                beyond = true;
            }
        }
        for (; places < 6; ++places) {
            micro *= 10;
        }
    }
    // A digit on either side of the point is enough, so ".5" and "5." pass but "." does not. Text
    // left over, as in "12s" or "1e3", is refused.
    if (!has_digits || i != text.size()) {
        return std::nullopt;
    }
    // Rounding up may carry into the seconds: "0.9999999" gives 999999 + 1, which is 1000000.
    return whole * 1'000'000 + micro + (beyond ? 1 : 0);
}

std::optional<std::uint8_t> parse_key_code(std::string_view text) {
    if (text == "esc") {
        return 27;
    }
    if (text.size() > 3) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = bounded_whole(text, 255);
    return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
}

std::optional<key_press> parse_key_press(std::string_view text) {
    // Splits at the first '=', so a second one falls into the code part.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> at = parse_seconds(text.substr(0, equals));
    const std::optional<std::uint8_t> code = parse_key_code(text.substr(equals + 1));
    if (!at || !code) {
        return std::nullopt;
    }
    return key_press{*at, *code};
}

// Appends to keys, so presses already there stay in front. On a bad line, those read before it
// remain in keys.
bool parse_key_lines(std::string_view text, std::vector<key_press>& keys, std::string& problem) {
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(at, end - at);
        // After a last line without a newline this is one past the size, which the loop's test
        // also ends on. A final newline adds no extra line.
        at = end + 1;
        // Blank and comment lines count too, so the number in a message matches the line in the
        // file.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Tested after the '\r' is dropped, so a blank line with a Windows ending is passed over.
        // A '#' after a space does not begin a comment.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::optional<key_press> key = parse_key_press(line);
        if (!key) {
            problem = std::to_string(number) + ": " + quoted(line) + ": " + KEY_FORM;
            return false;
        }
        keys.push_back(*key);
    }
    return true;
}

} // namespace sim
