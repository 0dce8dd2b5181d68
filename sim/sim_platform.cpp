#include "sim_platform.h"

#include "generator.h"
#include "sound_file.h"

#include "device.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

constexpr std::uint8_t ENTER = 13;

struct simulation {
    sim::setup config;
    std::uint64_t now_us = 0;
    std::vector<sim::key_press> keys; // by time, then command-line order
    std::size_t next_key = 0;         // keys before it have been read
    std::vector<sim::port_record> writes;
    std::optional<sound_settings> sound;
    sound::schedule light;
};

simulation state;

bool key_has_come() {
    return state.next_key < state.keys.size() && state.keys[state.next_key].at_us <= state.now_us;
}

bool next_input_line(std::string& line) {
    if (state.config.lines == nullptr || !std::getline(*state.config.lines, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace

namespace sim {

void start(setup config) {
    state = simulation{};
    state.config = std::move(config);
    state.keys = std::move(state.config.keys);
    std::stable_sort(state.keys.begin(), state.keys.end(),
                     [](const key_press& a, const key_press& b) { return a.at_us < b.at_us; });
}

std::uint64_t now_us() { return state.now_us; }

const std::vector<port_record>& writes() { return state.writes; }

const sound::schedule& light_schedule() { return state.light; }

const sound_settings* sound_started() { return state.sound ? &*state.sound : nullptr; }

namespace {

// The whole run's sound: its schedule, its settings (silent without sound)
// and its length in frames, to the end of the run or of the last fade-out.
struct whole_sound {
    sound::schedule plan;
    sound_settings settings;
    std::uint64_t frames;
};

whole_sound run_sound() {
    whole_sound out{state.light, {}, 0};
    sound::rest(out.plan); // the whole run is known: nothing follows its last run
    auto end = static_cast<long double>(state.now_us) * 1000;
    if (!out.plan.runs.empty()) {
        end = std::max(end, static_cast<long double>(sound::end_ns(out.plan.runs.back())) +
                                sound::FADE_OUT_S * sound::NS_PER_S);
    }
    if (!out.plan.sounds.empty()) {
        // A session's noise fades out at the end, as the tones do.
        sound_change quiet;
        quiet.noise_set = true;
        sound::change_sound(out.plan, static_cast<std::int64_t>(end), quiet);
        end += static_cast<long double>(MIN_SOUND_GLIDE_S) * sound::NS_PER_S;
    }
    out.frames = static_cast<std::uint64_t>(end * sound::RATE / sound::NS_PER_S) + 1;
    if (state.sound) {
        out.settings = *state.sound;
    } else {
        out.settings.volume_percent = 0;
    }
    return out;
}

} // namespace

bool write_sound(const sound::byte_sink& sink) {
    const whole_sound sound = run_sound();
    return sound::write_wav(sink, sound.settings, sound.plan, sound.frames);
}

bool write_sound_file(int fd, sound::file_format format, std::string& why) {
    const whole_sound sound = run_sound();
    return sound::write_sound_file(fd, format, sound.settings, sound.plan, sound.frames, why);
}

void write_sound(std::ostream& out) {
    auto to_stream = [](void* context, const char* bytes, std::size_t size) {
        static_cast<std::ostream*>(context)->write(bytes, static_cast<std::streamsize>(size));
        return static_cast<bool>(*static_cast<std::ostream*>(context));
    };
    write_sound(sound::byte_sink{&out, to_stream});
}

run_result run(int (*program)(), const std::string& input, std::vector<key_press> keys) {
    std::istringstream lines(input);
    std::ostringstream console;
    start({&lines, &console, nullptr, std::move(keys)});
    int status = program();
    return {status, console.str(), state.writes, state.now_us};
}

run_result run_command(int (*command)(int, char**), std::vector<std::string> args,
                       const std::string& input, std::vector<key_press> keys) {
    std::istringstream lines(input);
    std::ostringstream console;
    start({&lines, &console, nullptr, std::move(keys)});
    std::vector<char*> argv;
    for (std::string& word : args) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int status = command(static_cast<int>(args.size()), argv.data());
    return {status, console.str(), state.writes, state.now_us};
}

key_press key_at(double seconds, std::uint8_t code) {
    return {static_cast<std::uint64_t>(seconds * 1e6 + 0.5), code};
}

} // namespace sim

void platform_start() {}

void note_flash_timing() {} // virtual time lacks nothing

void port_write(std::uint16_t port, std::uint8_t value) {
    state.writes.push_back({state.now_us, port, value});
    if (state.config.trace != nullptr) {
        char line[48];
        int n = std::snprintf(line, sizeof line, "%llu 0x%04x 0x%02x\n",
                              static_cast<unsigned long long>(state.now_us), port, value);
        state.config.trace->write(line, n);
    }
}

// Every device takes the same writes by address, so the trace is the same.
bool choose_device(std::string_view device, std::string& problem) {
    device_choice choice;
    return parse_device(device, choice, problem);
}

void console_write(std::string_view utf8) {
    if (state.config.console != nullptr) {
        state.config.console->write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    }
}

namespace {

bool next_line(std::string& line) {
    line.clear();
    bool typed = false;
    while (key_has_come()) {
        std::uint8_t code = state.keys[state.next_key++].code;
        if (code == ENTER) {
            return true;
        }
        line += static_cast<char>(code);
        typed = true;
    }
    std::string rest;
    if (next_input_line(rest)) {
        line += rest;
        return true;
    }
    return typed;
}

} // namespace

bool read_line(std::string& line) {
    bool got = next_line(line);
    if (got && state.config.echo) {
        console_write(line);
        console_write("\n");
    }
    return got;
}

bool key_waiting() { return key_has_come(); }

int read_key() {
    if (!key_has_come()) {
        return 0;
    }
    return state.keys[state.next_key++].code;
}

void sleep_us(std::uint32_t us) { state.now_us += us; }

std::uint64_t monotonic_us() { return state.now_us; }

// The simulated console is no terminal.
bool start_status_line(std::string (*)()) { return false; }
void end_status_line(std::string_view) {}

bool start_sound(const sound_settings& settings, std::string& problem) {
    problem.clear();
    state.sound = settings;
    return true;
}

void light_run_starts(const light_run& run) {
    sound::add_run(state.light, static_cast<std::int64_t>(state.now_us) * 1000, run);
}

void light_run_cut(std::uint32_t cycles_done) { sound::cut_last_run(state.light, cycles_done); }

void light_rests() { sound::rest(state.light); }

// Without sound started the file stays silent, whatever the session says.
void sound_changes(const sound_change& change) {
    if (!state.sound) {
        return;
    }
    sound::change_sound(state.light, static_cast<std::int64_t>(state.now_us) * 1000, change);
}
