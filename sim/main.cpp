// pulsarion-sim [OPTION]... PROGRAM [PROGRAM OPTION]...
//
// Runs a program of the system on the simulated platform: input lines from
// standard input, console bytes to standard output, keys pressed at virtual
// times, a trace of every port write, and the sound of the run as a WAV file.
// Every argument after PROGRAM that is not the simulator's own goes to the
// program.
#include "command_line.h"
#include "configurator.h"
#include "menu.h"
#include "options.h"
#include "sim_platform.h"
#include "text.h"
#include "text_file.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>

namespace {

constexpr sim::program_entry PROGRAMS[] = {
    {"player", player::player_command},
    {"configurator", configurator::configurator_command},
};

// The sound file's temporary name while it is being made, for the signal
// handlers: a signal that ends the render takes the unfinished file with it.
char unfinished[PATH_MAX];
volatile std::sig_atomic_t unfinished_set = 0;

void remove_unfinished_and_end(int signal_number) {
    if (unfinished_set != 0) {
        unlink(unfinished);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// From now on the signals that end a program remove file's temporary first
// (those it was started with ignored stay ignored).
void remove_on_signals(const file_replacement& file) {
    if (file.temporary.size() >= sizeof unfinished) {
        return;
    }
    std::memcpy(unfinished, file.temporary.c_str(), file.temporary.size() + 1);
    unfinished_set = 1;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction action {};
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = remove_unfinished_and_end;
        sigfillset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// The temporary is gone (renamed or removed): the handlers leave the name alone.
void forget_unfinished() { unfinished_set = 0; }

// How far the run has come: as lines of virtual milliseconds on --progress-fd,
// and, while a sound file renders with standard error a terminal, as a line
// there rewritten in place (the console's text, when it shares the terminal,
// shown before it).
struct render_progress {
    int fd = -1;
    bool line = false;
    bool shown = false;
    std::chrono::steady_clock::time_point began;
};
render_progress progress;

constexpr std::string_view CLEAR_LINE = "\r\033[K";

void clear_progress_line() {
    if (progress.shown) {
        write_all(STDERR_FILENO, CLEAR_LINE);
        progress.shown = false;
    }
}

void tell_progress(std::uint64_t virtual_us) {
    const std::uint64_t ms = virtual_us / 1000;
    if (progress.fd >= 0) {
        write_all(progress.fd, std::to_string(ms) + "\n");
    }
    if (!progress.line) {
        return;
    }
    clear_progress_line();
    std::cout.flush();
    const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - progress.began)
                             .count();
    std::string text = "pulsarion-sim: rendering the sound: " + elapsed_text(ms) + " of the run";
    if (real_ms > 0) {
        text += ", " + std::to_string(ms / static_cast<std::uint64_t>(real_ms)) + "x real time";
    }
    write_all(STDERR_FILENO, text);
    progress.shown = true;
}

int usage(const std::string& problem) {
    write_error("pulsarion-sim: " + problem + "\n" + sim::sim_usage(PROGRAMS));
    return USAGE_STATUS;
}

// The keys of a --keys file (or pipe), after those of --key.
bool read_keys(const char* name, std::vector<sim::key_press>& keys) {
    std::ifstream in(name, std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in && !in.eof()) {
        write_error(std::string("pulsarion-sim: cannot read the keys from ") + name + ": " +
                    std::strerror(errno) + "\n");
        return false;
    }
    std::string problem;
    if (!sim::parse_key_lines(text, keys, problem)) {
        write_error(std::string("pulsarion-sim: ") + name + ":" + problem + "\n");
        return false;
    }
    return true;
}

// Runs the program the command names; gives its exit status, or USAGE_STATUS
// when the trace, the keys or the sound file cannot be read or written.
int run(sim::sim_command command) {
    std::ofstream trace;
    sim::setup config;
    if (command.keys_name != nullptr && !read_keys(command.keys_name, command.keys)) {
        return USAGE_STATUS;
    }
    if (command.trace_name != nullptr) {
        trace.open(command.trace_name, std::ios::binary | std::ios::trunc);
        if (!trace) {
            write_error(std::string("pulsarion-sim: cannot write the trace file ") +
                        command.trace_name + ": " + std::strerror(errno) + "\n");
            return USAGE_STATUS;
        }
        config.trace = &trace;
    }
    // The sound file is made beside its name and takes its place only when
    // whole: a failed write leaves an old file as it was.
    file_replacement sound;
    std::optional<sound::file_format> format;
    if (command.sound_name != nullptr) {
        std::string why;
        if (!(format = sound::format_of_name(command.sound_name))) {
            write_error(std::string("pulsarion-sim: the sound file ") + command.sound_name +
                        ": its name ends in .wav, .flac or .ogg, which gives its format\n");
            return USAGE_STATUS;
        }
        if (!begin_replacement(command.sound_name, sound, why)) {
            write_error(std::string("pulsarion-sim: cannot write the sound file ") +
                        command.sound_name + ": " + why + "\n");
            return USAGE_STATUS;
        }
        remove_on_signals(sound);
    }
    std::ios::sync_with_stdio(false);
    config.lines = &std::cin;
    config.console = &std::cout;
    config.keys = std::move(command.keys);
    config.echo = command.echo;
    config.keep_writes = false; // the trace has them
    config.from_us = command.from_us;
    if (command.length_us) {
        config.until_us = command.from_us + *command.length_us;
    }
    progress.fd = command.progress_fd;
    progress.line = command.sound_name != nullptr && isatty(STDERR_FILENO) == 1;
    progress.began = std::chrono::steady_clock::now();
    if (progress.fd >= 0 || progress.line) {
        config.progress = tell_progress;
    }
    sim::start(std::move(config));
    if (command.sound_name != nullptr) {
        std::string why;
        if (!sim::stream_sound(sound.fd, *format, why)) {
            abandon_replacement(sound);
            forget_unfinished();
            write_error(std::string("pulsarion-sim: writing the sound file ") + command.sound_name +
                        " failed: " + why + "; it is left as it was\n");
            return USAGE_STATUS;
        }
    }
    std::vector<char*>& args = command.program_args;
    args.push_back(nullptr);
    int status = 0;
    try {
        status = command.program->command(static_cast<int>(args.size() - 1), args.data());
    } catch (const sim::stretch_over&) {
        status = 0; // the stretch asked for is over: the run ends there
    }
    clear_progress_line();
    std::cout.flush();
    trace.flush();
    if (command.trace_name != nullptr && !trace) {
        write_error(std::string("pulsarion-sim: writing the trace file ") + command.trace_name +
                    " failed\n");
        abandon_replacement(sound);
        forget_unfinished();
        return USAGE_STATUS;
    }
    if (command.sound_name != nullptr) {
        std::string why;
        const bool whole = sim::end_sound(why) && finish_replacement(sound, why);
        if (!whole) {
            abandon_replacement(sound);
        }
        forget_unfinished(); // renamed into its place, or removed
        if (!whole) {
            write_error(std::string("pulsarion-sim: writing the sound file ") + command.sound_name +
                        " failed: " + why + "; it is left as it was\n");
            return USAGE_STATUS;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    sim::sim_command command;
    std::string problem;
    if (!sim::read_sim_command(args.subspan(args.empty() ? 0 : 1), PROGRAMS, command, problem)) {
        return usage(problem);
    }
    if (command.answer != nullptr) {
        const bool help = std::string_view(command.answer->name) == HELP_OPTION.name;
        write_all(STDOUT_FILENO, help ? sim::sim_usage(PROGRAMS) : version_text("pulsarion-sim"));
        return 0;
    }
    return run(std::move(command));
}
