// pulsarion-sim PROGRAM [--trace FILE] [--sound-file FILE] [--key SECONDS=CODE]...
//               [PROGRAM OPTION]...
//
// Runs a program of the system on the simulated platform: input lines from
// standard input, console bytes to standard output, keys pressed at virtual
// times, a trace of every port write, and the sound of the run as a WAV
// file. Every argument after PROGRAM that is not the simulator's own goes to
// the program.
#include "configurator.h"
#include "player.h"
#include "sim_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct program {
    const char* name;
    int (*command)(int argc, char** argv);
};

constexpr program PROGRAMS[] = {
    {"player", player::player_command},
    {"configurator", configurator::configurator_command},
};

constexpr int USAGE_STATUS = 2;

int usage(const char* problem) {
    std::cerr << "pulsarion-sim: " << problem << "\n"
              << "usage: pulsarion-sim PROGRAM [--trace FILE] [--sound-file FILE]\n"
                 "                     [--key SECONDS=CODE]... [PROGRAM OPTION]...\n"
              << "  PROGRAM   player";
    for (std::size_t i = 1; i < std::size(PROGRAMS); ++i) {
        std::cerr << " or " << PROGRAMS[i].name;
    }
    std::cerr << "\n"
              << "  --trace FILE        write each port write as: TIME PORT VALUE\n"
              << "  --sound-file FILE   write the run's sound (program option --sound) as\n"
              << "                      48 kHz 16-bit stereo WAV, sample n at n / 48000 s\n"
              << "  --key SECONDS=CODE  press key CODE (0 to 255, or esc) at virtual time\n"
              << "                      SECONDS (a decimal, such as 12.5)\n"
              << "  Any other argument after PROGRAM goes to the program (see PROGRAM --help).\n";
    return USAGE_STATUS;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of seconds, as microseconds; a time between two
// microseconds counts from the later one.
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

std::optional<std::uint8_t> parse_code(std::string_view text) {
    if (text == "esc") {
        return 27;
    }
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

int main(int argc, char** argv) {
    const program* chosen = nullptr;
    const char* trace_name = nullptr;
    const char* sound_name = nullptr;
    sim::setup config;
    std::vector<char*> program_args; // argv[0] is the program's name
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--trace" || arg == "--sound-file" || arg == "--key") {
            if (i + 1 == argc) {
                return usage("an option lacks its value");
            }
            std::string_view value = argv[++i];
            if (arg == "--trace") {
                trace_name = argv[i];
                continue;
            }
            if (arg == "--sound-file") {
                sound_name = argv[i];
                continue;
            }
            std::size_t equals = value.find('=');
            if (equals == std::string_view::npos) {
                return usage("a key is given as SECONDS=CODE");
            }
            auto at = parse_seconds(value.substr(0, equals));
            auto code = parse_code(value.substr(equals + 1));
            if (!at || !code) {
                return usage("a key is given as SECONDS=CODE, CODE 0 to 255 or esc");
            }
            config.keys.push_back({*at, *code});
        } else if (chosen != nullptr) {
            program_args.push_back(argv[i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option before PROGRAM");
        } else {
            for (const program& p : PROGRAMS) {
                if (arg == p.name) {
                    chosen = &p;
                }
            }
            if (chosen == nullptr) {
                return usage("unknown program");
            }
            program_args.push_back(argv[i]);
        }
    }
    if (chosen == nullptr) {
        return usage("no program named");
    }
    std::ofstream trace;
    if (trace_name != nullptr) {
        trace.open(trace_name, std::ios::binary | std::ios::trunc);
        if (!trace) {
            std::cerr << "pulsarion-sim: cannot write the trace file " << trace_name << ": "
                      << std::strerror(errno) << "\n";
            return USAGE_STATUS;
        }
        config.trace = &trace;
    }
    std::ofstream sound;
    if (sound_name != nullptr) {
        sound.open(sound_name, std::ios::binary | std::ios::trunc);
        if (!sound) {
            std::cerr << "pulsarion-sim: cannot write the sound file " << sound_name << ": "
                      << std::strerror(errno) << "\n";
            return USAGE_STATUS;
        }
    }
    std::ios::sync_with_stdio(false);
    config.lines = &std::cin;
    config.console = &std::cout;
    sim::start(std::move(config));
    program_args.push_back(nullptr);
    int status = chosen->command(static_cast<int>(program_args.size() - 1), program_args.data());
    std::cout.flush();
    trace.flush();
    if (trace_name != nullptr && !trace) {
        std::cerr << "pulsarion-sim: writing the trace file " << trace_name << " failed\n";
        return USAGE_STATUS;
    }
    if (sound_name != nullptr) {
        sim::write_sound(sound);
        sound.flush();
        if (!sound) {
            std::cerr << "pulsarion-sim: writing the sound file " << sound_name << " failed\n";
            return USAGE_STATUS;
        }
    }
    return status;
}
