#include "sim_platform.h"

#include "generator.h"
#include "sound_file.h"

#include "device.h"
#include "lifeline.h"
#include "platform.h"
#include "pwm_channels.h"
#include "register_values.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

constexpr std::uint8_t ENTER = 13;

// The run's sound rendered into a file as the run goes.
struct sound_output {
    sound::sound_stream stream;
    std::optional<sound::generator> gen; // made with the first samples
    std::uint64_t frames = 0;            // made so far
    bool failed = false;
    std::string why;
};

struct simulation {
    sim::setup config;
    std::uint64_t now_us = 0;
    std::vector<sim::key_press> keys; // by time, then command-line order
    std::size_t next_key = 0;         // keys before it have been read
    std::vector<sim::port_record> writes;
    register_values registers; // the bits lit in each
    bool dims = false;         // the device dims by itself: PWM channels
    std::uint32_t steps = carrier_period_ns(DEFAULT_PWM_CARRIER_HZ); // of its level writes
    std::optional<sound_settings> sound;
    sound::schedule light;
    bool changed_sound = false; // the session changed its sound
    std::optional<sound_output> output;
    std::uint64_t chain_deadline_us = 0; // of the last wait
    bool chain_open = false;
    std::size_t next_stall = 0;
    std::chrono::steady_clock::time_point progress_told{}; // the progress was last told then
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
    simulation fresh;
    fresh.keys = std::move(config.keys);
    fresh.config = std::move(config);
    std::stable_sort(fresh.keys.begin(), fresh.keys.end(),
                     [](const key_press& a, const key_press& b) { return a.at_us < b.at_us; });
    state = std::move(fresh);
}

std::uint64_t now_us() { return state.now_us; }

const std::vector<port_record>& writes() { return state.writes; }

const sound::schedule& light_schedule() { return state.light; }

const sound_settings* sound_started() { return state.sound ? &*state.sound : nullptr; }

namespace {

// The settings the sound is made with (silent without sound).
sound_settings run_settings() {
    sound_settings settings;
    if (state.sound) {
        settings = *state.sound;
    } else {
        settings.volume_percent = 0;
    }
    return settings;
}

// The whole run is known: nothing follows its last run, and a session's
// noise fades out at the end, as the tones do. Gives the run's length in
// frames, to the end of the run or of the last fade-out.
std::uint64_t end_of_run(sound::schedule& plan) {
    sound::rest(plan);
    auto end = static_cast<long double>(state.now_us) * 1000;
    if (!plan.runs.empty()) {
        end = std::max(end, static_cast<long double>(sound::end_ns(plan.runs.back())) +
                                sound::FADE_OUT_S * sound::NS_PER_S);
    }
    if (state.changed_sound) {
        sound_change quiet;
        quiet.noise_set = true;
        sound::change_sound(plan, static_cast<std::int64_t>(end), quiet);
        end += static_cast<long double>(MIN_SOUND_GLIDE_S) * sound::NS_PER_S;
    }
    return static_cast<std::uint64_t>(end * sound::RATE / sound::NS_PER_S) + 1;
}

// How far the sound is settled, in virtual nanoseconds: a run may still
// begin, be cut or change the sound from a moment before now, or from the
// end of the last run when that has passed (until something follows it,
// the light may yet go on as that run said).
std::int64_t settled_ns() {
    const auto now = static_cast<std::int64_t>(state.now_us) * 1000;
    if (state.light.runs.empty()) {
        return 0;
    }
    const std::int64_t end = sound::end_ns(state.light.runs.back());
    constexpr std::int64_t MOMENT_NS = 2'000'000; // a run that starts within it continues the last
    return end > now ? now - MOMENT_NS : end;
}

constexpr std::size_t CHUNK_FRAMES = 65536; // 256 KiB a write

// The frame of a virtual time.
std::uint64_t frame_at(std::uint64_t us) {
    constexpr std::uint64_t US_PER_S = 1'000'000;
    return us / US_PER_S * sound::RATE + us % US_PER_S * sound::RATE / US_PER_S;
}

// Renders the sound up to frame `to` into the file (the frames before the
// stretch only moving the generator on, those after it not at all), and
// forgets what it has passed. A failed write ends the rendering; end_sound
// tells it.
void render_to(sound_output& out, std::uint64_t to) {
    if (!out.gen) {
        out.gen = sound::make_generator(run_settings());
    }
    if (state.config.until_us) {
        to = std::min(to, frame_at(*state.config.until_us));
    }
    const std::uint64_t first = frame_at(state.config.from_us);
    if (out.frames < first && to > out.frames) {
        const std::uint64_t skipped = std::min(to, first) - out.frames;
        sound::skip(*out.gen, state.light, skipped);
        out.frames += skipped;
    }
    std::vector<std::int16_t> samples(CHUNK_FRAMES * sound::CHANNELS);
    while (!out.failed && out.frames < to) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_FRAMES, to - out.frames));
        std::span<std::int16_t> chunk(samples.data(), n * sound::CHANNELS);
        sound::render(*out.gen, state.light, chunk);
        out.failed = !sound::write_frames(out.stream, chunk, out.why);
        out.frames += n;
    }
    sound::forget_passed(*out.gen, state.light);
}

// After time has moved: the sound that is settled, a chunk at a time.
void render_settled() {
    sound_output& out = *state.output;
    const std::int64_t settled = settled_ns();
    if (out.failed || settled <= 0) {
        return;
    }
    const auto ready =
        static_cast<std::uint64_t>(settled) * sound::RATE / 1'000'000'000ULL / CHUNK_FRAMES;
    if (ready * CHUNK_FRAMES > out.frames) {
        render_to(out, ready * CHUNK_FRAMES);
    }
}

} // namespace

bool write_sound(const sound::byte_sink& sink) {
    sound::schedule plan = state.light;
    const std::uint64_t frames = end_of_run(plan);
    return sound::write_wav(sink, run_settings(), plan, frames);
}

bool stream_sound(int fd, sound::file_format format, std::string& why) {
    state.output.emplace();
    return sound::open_stream(state.output->stream, fd, format, why);
}

bool end_sound(std::string& why) {
    if (!state.output) {
        return true;
    }
    sound_output& out = *state.output;
    render_to(out, end_of_run(state.light));
    if (out.failed) {
        why = out.why;
        std::string ignored;
        sound::close_stream(out.stream, ignored);
        return false;
    }
    return sound::close_stream(out.stream, why);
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

// The lifeline's end is SIGTERM for the simulator too, with its own handling
// (pulsarion-sim removes an unfinished sound file); never left ignored.
bool end_with_lifeline(int fd, std::string& problem) {
    struct sigaction before {};
    if (sigaction(SIGTERM, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        std::signal(SIGTERM, SIG_DFL);
    }
    return watch_lifeline(fd, SIGTERM, problem);
}
void note_flash_timing() {} // virtual time lacks nothing

void port_write(std::uint16_t port, std::uint8_t value) {
    if (state.config.keep_writes) {
        state.writes.push_back({state.now_us, port, value});
    }
    remember(state.registers, port, value);
    if (state.config.trace != nullptr && state.now_us >= state.config.from_us) {
        char line[48];
        int n = std::snprintf(line, sizeof line, "%llu 0x%04x 0x%02x\n",
                              static_cast<unsigned long long>(state.now_us), port, value);
        state.config.trace->write(line, n);
    }
}

// Every device takes the same writes by address, so the trace is the same;
// only PWM channels take level writes as they are.
bool choose_device(std::string_view device, std::string& problem) {
    device_choice choice;
    if (!parse_device(device, choice, problem)) {
        return false;
    }
    state.dims = choice.what == device_choice::kind::pwm;
    return true;
}

std::uint32_t dimming_steps(float carrier_hz) {
    if (!state.dims) {
        return 0;
    }
    state.steps = carrier_period_ns(carrier_hz);
    return state.steps;
}

void port_write_level(std::uint16_t port, std::uint8_t mask, std::uint32_t level) {
    const std::uint8_t value = with_level(state.registers, port, mask, level);
    if (!state.dims) {
        port_write(port, value);
        return;
    }
    level = std::min(level, state.steps);
    if (state.config.keep_writes) {
        state.writes.push_back({state.now_us, port, value, mask, level, state.steps});
    }
    remember(state.registers, port, value);
    if (state.config.trace != nullptr && state.now_us >= state.config.from_us) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%llu 0x%04x level 0x%02x %lu/%lu\n",
                              static_cast<unsigned long long>(state.now_us), port, mask,
                              static_cast<unsigned long>(level),
                              static_cast<unsigned long>(state.steps));
        state.config.trace->write(line, n);
    }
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

namespace {

// The clock moves on to deadline_us, and further when a stall holds the
// program up on the way.
void wait_to(std::uint64_t deadline_us) {
    const std::vector<sim::stall>& stalls = state.config.stalls;
    state.now_us = std::max(state.now_us, deadline_us);
    while (state.next_stall < stalls.size() && stalls[state.next_stall].at_us <= state.now_us) {
        const sim::stall& s = stalls[state.next_stall++];
        state.now_us = std::max(state.now_us, s.at_us + s.held_us);
    }
    if (state.output) {
        sim::render_settled();
    }
    if (state.config.progress != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (now - state.progress_told >= sim::PROGRESS_EVERY) {
            state.progress_told = now;
            state.config.progress(state.now_us);
        }
    }
    if (state.config.until_us && state.now_us >= *state.config.until_us) {
        state.now_us = *state.config.until_us;
        throw sim::stretch_over{};
    }
}

constexpr std::uint64_t CHAIN_WINDOW_US = 1000; // as the real clock's

} // namespace

void sleep_us(std::uint32_t us) {
    const bool follows =
        state.chain_open && state.now_us - state.chain_deadline_us < CHAIN_WINDOW_US;
    const std::uint64_t deadline = (follows ? state.chain_deadline_us : state.now_us) + us;
    state.chain_deadline_us = deadline;
    state.chain_open = true;
    wait_to(deadline);
}

std::uint64_t sleep_until_us(std::uint64_t deadline_us) {
    state.chain_deadline_us = deadline_us;
    state.chain_open = true;
    wait_to(deadline_us);
    return state.now_us;
}

std::uint64_t monotonic_us() { return state.now_us; }

bool time_is_virtual() { return true; }

void run_below_the_light() {}

// The simulated light has no sensor before it; a sensor's name is checked as
// on the real platform.
bool open_sensor(std::string_view name, std::uint8_t&, std::string& problem) {
    gpio_choice choice;
    if (parse_sensor(name, choice, problem)) {
        problem = "the simulator has no light sensor";
    }
    return false;
}

int read_sensor(std::span<sensor_edge>, std::uint32_t, std::string& problem) {
    problem = "the simulator has no light sensor";
    return -1;
}

void close_sensor() {}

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
    state.changed_sound = true;
    sound::change_sound(state.light, static_cast<std::int64_t>(state.now_us) * 1000, change);
}
