#include "command_line.h"

#include "text.h"

#include <algorithm>

namespace sim {

namespace {

bool take_trace(sim_command& command, char* value, std::string&) {
    command.trace_name = value;
    return true;
}

bool take_sound_file(sim_command& command, char* value, std::string&) {
    command.sound_name = value;
    return true;
}

bool take_echo(sim_command& command, char*, std::string&) {
    command.echo = true;
    return true;
}

bool take_key(sim_command& command, char* value, std::string& problem) {
    std::string_view text = value;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        problem = "a key is given as SECONDS=CODE";
        return false;
    }
    auto at = parse_seconds(text.substr(0, equals));
    auto code = parse_key_code(text.substr(equals + 1));
    if (!at || !code) {
        problem = "a key is given as SECONDS=CODE, CODE 0 to 255 or esc";
        return false;
    }
    command.keys.push_back({*at, *code});
    return true;
}

constexpr sim_option OPTIONS[] = {
    {"--trace", "FILE", "write each port write as: TIME PORT VALUE", false, take_trace},
    {"--sound-file", "FILE",
     "write the run's sound (program option --sound) as\n48 kHz 16-bit stereo WAV, sample n at n / "
     "48000 s",
     false, take_sound_file},
    {"--key", "SECONDS=CODE",
     "press key CODE (0 to 255, or esc) at virtual time\nSECONDS (a decimal, such as 12.5)", true,
     take_key},
    {"--echo", nullptr, "show each input line once read, as a terminal does", false, take_echo},
};

const sim_option* find_option(std::string_view name) {
    for (const sim_option& option : OPTIONS) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

std::span<const sim_option> sim_options() { return OPTIONS; }

bool read_sim_command(std::span<char* const> args, std::span<const program_entry> programs,
                      sim_command& command, std::string& problem) {
    command = sim_command{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (const sim_option* option = find_option(arg)) {
            char* value = nullptr;
            if (option->value_name != nullptr) {
                if (i + 1 == args.size()) {
                    problem = "an option lacks its value";
                    return false;
                }
                value = args[++i];
            }
            if (!option->take(command, value, problem)) {
                return false;
            }
        } else if (command.program != nullptr) {
            command.program_args.push_back(args[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            problem = "unknown option before PROGRAM";
            return false;
        } else {
            for (const program_entry& p : programs) {
                if (arg == p.name) {
                    command.program = &p;
                    break;
                }
            }
            if (command.program == nullptr) {
                problem = "unknown program";
                return false;
            }
            command.program_args.push_back(args[i]);
        }
    }
    if (command.program == nullptr) {
        problem = "no program named";
        return false;
    }
    return true;
}

std::string sim_usage(std::span<const program_entry> programs) {
    std::string text = "usage: pulsarion-sim PROGRAM";
    for (const sim_option& option : OPTIONS) {
        text += std::string(" [") + option.name;
        text += option.value_name != nullptr ? std::string(" ") + option.value_name : "";
        text += "]";
        if (option.repeatable) {
            text += "...";
        }
    }
    text += " [PROGRAM OPTION]...\n  PROGRAM   ";
    for (std::size_t i = 0; i < programs.size(); ++i) {
        text += i == 0 ? "" : " or ";
        text += programs[i].name;
    }
    text += "\n";
    constexpr std::size_t HELP_COLUMN = 22;
    for (const sim_option& option : OPTIONS) {
        std::string head = std::string("  ") + option.name;
        head += option.value_name != nullptr ? std::string(" ") + option.value_name : "";
        head.resize(std::max(head.size() + 2, HELP_COLUMN), ' ');
        for (std::string_view help = option.help; !help.empty();) {
            std::size_t end = help.find('\n');
            text += head;
            text += help.substr(0, end);
            text += "\n";
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
            head.assign(HELP_COLUMN, ' ');
        }
    }
    text += "  Any other argument after PROGRAM goes to the program (see PROGRAM --help).\n";
    return text;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    constexpr std::uint64_t LIMIT_S = 1'000'000'000'000ULL;
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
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
                beyond = true;
            }
        }
        for (; places < 6; ++places) {
            micro *= 10;
        }
    }
    if (!has_digits || i != text.size()) {
        return std::nullopt;
    }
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

} // namespace sim
