// The real programs under the faults a user's machine meets: signals and
// stops mid-run, a GPIO adapter or a PWM chip unplugged, a sound device that keeps failing
// or hangs, session files too large or not files at all, a full disk under
// the sound file. The stand-in libraries log each call as it happens, with
// the monotonic clock where the test needs times.
//
// A fault comes while the program runs: each run's input is a pipe kept open
// until closed, its stops are seen and continued, and its end gives the
// processor time and the memory it took.
#include "program_runner.h"
#include "pwm_chip.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto PATIENCE = 20s; // only a broken program takes this long

const std::string BIN = PULSARION_BIN_DIR;

// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__has_feature)
#define PULSARION_HAS_FEATURE(x) __has_feature(x)
#else
#define PULSARION_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || PULSARION_HAS_FEATURE(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// A time of the monotonic clock, as the stand-ins log it.
std::int64_t ns_of(steady::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::int64_t now_ns() { return ns_of(steady::now()); }

// The wall time of a run, from its start to its end.
std::int64_t wall_ns(const runner::result& r) { return ns_of(r.ended) - ns_of(r.started); }

// A program run here: its input on a pipe kept open until closed, its stops
// seen, the stand-ins' variables of this process left out; one quiet past
// the patience is killed.
runner::command launch(std::vector<std::string> argv, const fs::path& dir,
                       std::vector<std::string> env = {}, long file_size_limit = -1) {
    return {.argv = std::move(argv),
            .input_kept_open = true,
            .dir = dir,
            .job_control = true,
            .env = std::move(env),
            .unset = {"FAKE_", "ALSA_", "PULSARION_"},
            .file_size_limit = file_size_limit, // with SIGXFSZ ignored: a full disk
            .patience = PATIENCE};
}

std::vector<std::string> lines_in(const fs::path& file) {
    std::vector<std::string> lines;
    for (std::string line : runner::lines_of(test_files::read_file(file))) {
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Waits, while the program runs, until a line of the log from the given one
// on fits.
bool wait_for_line(runner::process& p, const fs::path& log,
                   const std::function<bool(const std::string&)>& fits, std::size_t from = 0) {
    return p.wait_until([&] {
        const std::vector<std::string> lines = lines_in(log);
        return std::any_of(lines.begin() +
                               static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                           lines.end(), fits);
    });
}

// A logged line with a time first: its time and the rest.
std::pair<std::int64_t, std::string> stamped(const std::string& line) {
    const std::size_t space = line.find(' ');
    return {std::stoll(line.substr(0, space)), line.substr(space + 1)};
}

// Two LEDs, left eye on data bit 1, right eye on bit 0.
const char* const TWO_EYES = "; DO NOT EDIT\n; test\n888\n2\n888\n1\n";

const std::string LIGHTS_ON = "1\n";                // and the light stays on until Enter
const std::string STROBE_MINUTE = "2\n10\n60\nA\n"; // 10 Hz for a minute

struct device_case {
    const char* name;
    std::vector<std::string> args;
    const char* log;     // the stand-in's log, in the scratch directory
    const char* lit;     // a log line that shows both eyes lit (LightsOn)
    const char* one_lit; // one that shows one eye lit (a strobe run)
    // The device dark at the end: the last line that starts with the first
    // of a pair is its second, before the device is given back.
    std::vector<std::pair<const char*, const char*>> dark;
    std::vector<const char*> release; // the lines that give the device back, in order
};

const device_case DEVICES[] = {
    {"parport",
     {},
     "ieee1284.log",
     "data 0x0378 0x03",
     "data 0x0378 0x01",
     {{"data ", "data 0x0378 0x00"}, {"control ", "control 0x0378 0x0b"}},
     {"release 0x0378", "close 0x0378"}},
    {"gpio",
     {"--device", "gpio:gpiochip0:17,27"},
     "gpiod.log",
     "set 1,1",
     "set 1,0",
     {{"set ", "set 0,0"}},
     {"release 17,27"}},
    {"pwm",
     {"--device", "pwm:./pwmchip0:0,1"},
     "pwm.log",
     "pwm1/duty_cycle 50000",
     "pwm1/duty_cycle 50000",
     {{"pwm0/duty_cycle ", "pwm0/duty_cycle 0"},
      {"pwm1/duty_cycle ", "pwm1/duty_cycle 0"},
      {"pwm0/enable ", "pwm0/enable 0"},
      {"pwm1/enable ", "pwm1/enable 0"},
      {"unexport 0", "unexport 0"}},
     {"unexport 1", "close unexport"}},
};

struct faults : ::testing::Test {
    test_files::scratch_directory scratch;
    fs::path port_log = scratch.path() / "ieee1284.log";
    fs::path gpio_log = scratch.path() / "gpiod.log";
    fs::path pwm_log = scratch.path() / "pwm.log";
    fs::path sound_log = scratch.path() / "asound.log";

    void SetUp() override {
        test_files::write_file("zor.cfg", TWO_EYES);
        test_files::make_pwm_chip(scratch.path() / "pwmchip0");
    }

    std::vector<std::string> stand_ins(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env{
            std::string("LD_PRELOAD=") + FAKE_GPIOD + ":" + FAKE_IEEE1284 + ":" + FAKE_PWM + ":" +
                FAKE_ASOUND,
            "FAKE_IEEE1284_PORTS=0x378",
            "FAKE_IEEE1284_LOG=" + port_log.string(),
            "FAKE_GPIOD_LOG=" + gpio_log.string(),
            "FAKE_PWM_LOG=" + pwm_log.string(),
            "FAKE_PWM_CHIP=" + (scratch.path() / "pwmchip0").string(),
            "FAKE_ASOUND_LOG=" + sound_log.string(),
            "ALSA_CONFIG_PATH=asound.conf", // from the player's working directory: no blank
        };
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    runner::command player(std::vector<std::string> args,
                           const std::vector<std::string>& env = {}) const {
        args.insert(args.begin(), BIN + "/player");
        return launch(args, scratch.path(), stand_ins(env));
    }

    // A device for the sound that consumes what it is given at once.
    std::vector<std::string> with_sound() const {
        test_files::write_file("asound.conf", "pcm.pulsarion_null { type null }\n");
        return {"--sound", "binaural", "--audio-device", "pulsarion_null"};
    }
};

// Types all of input, closes it, and expects the program to end with 0.
runner::result run_through(runner::process& p, const std::string& input) {
    p.type(input);
    p.close_input();
    runner::result r = p.finish();
    EXPECT_EQ(r.status, 0) << "signal " << r.signal << r.err;
    return r;
}

// The last line of the log that starts so, and where it stands.
std::pair<std::string, std::ptrdiff_t> last_starting(const std::vector<std::string>& lines,
                                                     const std::string& start) {
    for (auto at = lines.rbegin(); at != lines.rend(); ++at) {
        if (at->starts_with(start)) {
            return {*at, lines.rend() - at - 1};
        }
    }
    return {"", -1};
}

// Whatever signal ends the program, in LightsOn or mid-strobe, on either
// device: the last data write is dark, then the device is given back, and
// the program ends with the signal's own status.
TEST_F(faults, EndingSignalsLeaveTheDeviceDarkAndReleased) {
    struct mode_case {
        const char* name;
        std::string input;
        bool lights_on;
    };
    const mode_case modes[] = {{"LightsOn", LIGHTS_ON, true}, {"strobe", STROBE_MINUTE, false}};
    for (const device_case& device : DEVICES) {
        const fs::path log = scratch.path() / device.log;
        for (const mode_case& mode : modes) {
            for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                SCOPED_TRACE(std::string(device.name) + ", " + mode.name + ", " +
                             strsignal(signal_number));
                fs::remove(log);
                runner::process p(player(device.args));
                p.type(mode.input);
                const std::string lit = mode.lights_on ? device.lit : device.one_lit;
                ASSERT_TRUE(wait_for_line(p, log, [&](const std::string& l) { return l == lit; }));
                p.send(signal_number);
                const runner::result r = p.finish();
                ASSERT_NE(r.signal, 0) << "exit status " << r.status;
                EXPECT_EQ(r.signal, signal_number);
                const std::vector<std::string> calls = lines_in(log);
                ASSERT_GE(calls.size(), device.release.size());
                const auto given_back =
                    static_cast<std::ptrdiff_t>(calls.size() - device.release.size());
                for (const auto& [start, dark] : device.dark) {
                    const auto [last, at] = last_starting(calls, start);
                    EXPECT_EQ(last, dark);
                    EXPECT_LT(at, given_back) << dark;
                }
                const std::vector<std::string> ending(calls.begin() + given_back, calls.end());
                EXPECT_EQ(ending,
                          std::vector<std::string>(device.release.begin(), device.release.end()));
            }
        }
    }
    // Nothing is left exported.
    EXPECT_FALSE(fs::exists(scratch.path() / "pwmchip0" / "pwm0"));
    EXPECT_FALSE(fs::exists(scratch.path() / "pwmchip0" / "pwm1"));
}

// A wave on PWM channels ended by SIGTERM: the duty is written each PWM
// period at the session's carrier until the signal, then every channel is
// left at duty 0, disabled and unexported.
TEST_F(faults, ASineOnPwmChannelsEndsAtDutyZeroAndUnexportedOnSigterm) {
    test_files::write_file("sine.session", "timing exact\npwm 1000\nwave sine\nstrobe 10 60 S\n");
    runner::process p(player(
        {"--device", "pwm:./pwmchip0:0,1", "--session", "sine.session", "--countdown", "0"}));
    // The carrier set, then the sine's levels on both channels.
    std::size_t levels = 0;
    ASSERT_TRUE(wait_for_line(p, pwm_log, [&](const std::string& l) {
        if (l.starts_with("pwm1/duty_cycle ") && l != "pwm1/duty_cycle 0" &&
            l != "pwm1/duty_cycle 1000000") {
            ++levels;
        }
        return levels >= 50;
    }));
    p.send(SIGTERM);
    const runner::result r = p.finish();
    EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.status << r.err;
    const std::vector<std::string> calls = lines_in(pwm_log);
    for (const char* period : {"pwm0/period 1000000", "pwm1/period 1000000"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), period), calls.end()) << period;
    }
    for (const char* channel : {"pwm0/", "pwm1/"}) {
        SCOPED_TRACE(channel);
        const auto [duty, duty_at] = last_starting(calls, std::string(channel) + "duty_cycle ");
        EXPECT_EQ(duty, std::string(channel) + "duty_cycle 0");
        const auto [enable, enable_at] = last_starting(calls, std::string(channel) + "enable ");
        EXPECT_EQ(enable, std::string(channel) + "enable 0");
        EXPECT_LT(duty_at, enable_at);
        const std::string unexport = std::string("unexport ") + channel[3];
        const auto [given_back, given_back_at] = last_starting(calls, unexport);
        EXPECT_EQ(given_back, unexport);
        EXPECT_LT(enable_at, given_back_at);
    }
    EXPECT_EQ(calls.back(), "close unexport");
    EXPECT_FALSE(fs::exists(scratch.path() / "pwmchip0" / "pwm0"));
    EXPECT_FALSE(fs::exists(scratch.path() / "pwmchip0" / "pwm1"));
}

// The lifeline's end (here standard input, a pipe whose writer this test is)
// ends the session as SIGTERM does, in a step or in a long rest, on either
// device: dark, the device given back. (How soon is measured by the studio's
// test, where the studio holds the other end.)
TEST_F(faults, TheLifelinesEndEndsTheRunDarkAndReleased) {
    struct when_case {
        const char* name;
        const char* session;
        std::chrono::milliseconds after_lit; // the end comes this long after the first lit write
    };
    // clang-format off
    const when_case whens[] = {
        // name          session                                        after_lit
        {"in a step",    "strobe 10 5:00 A\n",                          300ms},
        {"in a rest",    "strobe 10 0.5 A\nrest 20:00\nstrobe 10 1 A\n", 1500ms},
    };
    // clang-format on
    for (const device_case& device : DEVICES) {
        const fs::path log = scratch.path() / device.log;
        for (const when_case& when : whens) {
            SCOPED_TRACE(std::string(device.name) + ", " + when.name);
            fs::remove(log);
            test_files::write_file("run.session", when.session);
            std::vector<std::string> args = device.args;
            args.insert(args.end(),
                        {"--session", "run.session", "--countdown", "0", "--lifeline", "0"});
            runner::process p(player(args));
            ASSERT_TRUE(
                wait_for_line(p, log, [&](const std::string& l) { return l == device.one_lit; }));
            std::this_thread::sleep_for(when.after_lit);
            p.close_input();
            const runner::result r = p.finish();
            EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.status << r.err;
            const std::vector<std::string> calls = lines_in(log);
            for (const auto& [start, dark] : device.dark) {
                EXPECT_EQ(last_starting(calls, start).first, dark);
            }
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), device.release.back());
        }
    }
}

// A descriptor that is not open is no lifeline: refused before anything is lit.
TEST_F(faults, ALifelineThatIsNoDescriptorIsRefused) {
    test_files::write_file("run.session", "strobe 10 1 S\n");
    for (const char* fd : {"99", "x", "-1"}) {
        runner::process p(player({"--session", "run.session", "--lifeline", fd}));
        p.close_input();
        const runner::result r = p.finish();
        EXPECT_EQ(r.status, 2) << fd;
        EXPECT_NE(r.err.find("--lifeline takes"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(port_log)) << fd;
    }
}

// Stopped (a shell's Ctrl-Z, or kill -STOP's polite cousin), the light is dark;
// going on, it is lit as it was; and a run goes on for what it had left,
// counted from the moment it goes on.
TEST_F(faults, AStopDarkensTheLightAndTheRunGoesOnAfterIt) {
    const std::vector<std::string> stamps{"FAKE_IEEE1284_STAMPS=1"};
    {
        runner::process p(player({}, stamps));
        p.type(LIGHTS_ON);
        ASSERT_TRUE(wait_for_line(
            p, port_log, [](const std::string& l) { return l.ends_with("data 0x0378 0x03"); }));
        p.send(SIGTSTP);
        ASSERT_TRUE(p.wait_for_stop());
        std::vector<std::string> calls = lines_in(port_log);
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls.back().ends_with("control 0x0378 0x0b")) << calls.back();
        EXPECT_TRUE(calls[calls.size() - 2].ends_with("data 0x0378 0x00"));
        // Lit again after the stop.
        const std::size_t stopped_at = calls.size();
        p.resume();
        ASSERT_TRUE(wait_for_line(
            p, port_log, [](const std::string& l) { return l.ends_with("data 0x0378 0x03"); },
            stopped_at));
        run_through(p, "\n");
    }
    // A strobe run of 3 s, stopped for a second after half a second.
    fs::remove(port_log);
    runner::process p(player({}, stamps));
    p.type("2\n10\n3\nA\n");
    ASSERT_TRUE(wait_for_line(
        p, port_log, [](const std::string& l) { return l.ends_with("data 0x0378 0x01"); }));
    std::this_thread::sleep_for(500ms);
    p.send(SIGTSTP);
    ASSERT_TRUE(p.wait_for_stop());
    const std::int64_t stopped_ns = now_ns();
    std::this_thread::sleep_for(1s);
    const std::int64_t going_on_ns = now_ns();
    p.resume();
    run_through(p, "");
    std::int64_t first_lit = 0;
    std::int64_t last_lit = 0;
    for (const std::string& line : lines_in(port_log)) {
        if (!std::isdigit(static_cast<unsigned char>(line[0]))) {
            continue;
        }
        const auto [at, call] = stamped(line);
        if (call == "data 0x0378 0x01" || call == "data 0x0378 0x02") {
            first_lit = first_lit == 0 ? at : first_lit;
            last_lit = at;
            // Nothing is lit while the program is stopped.
            EXPECT_FALSE(at > stopped_ns && at < going_on_ns) << line;
        }
    }
    // 3 s of flashing, and the second stopped: the edge that was due while
    // stopped comes at once, the rest of the run counts from then.
    EXPECT_GE(last_lit - first_lit, 3'700'000'000LL);
}

// A GPIO adapter unplugged mid-run: one note, the run keeps its length and
// its console; the next run takes the lines again, with a note.
// Two strobe runs (2 s, then 1 s) on a device lost in the first: the notes,
// the console word for word the simulator's, the runs' time kept (3 s of
// flashing); then the device's log.
std::vector<std::string> lost_in_the_first_run(const faults& test,
                                               const std::vector<std::string>& device,
                                               const std::string& fault, const std::string& notes,
                                               const fs::path& log) {
    const std::string two_runs = "2\n10\n2\nA\n2\n10\n1\nA\n";
    runner::process p(test.player(device, {fault}));
    const runner::result r = run_through(p, two_runs);
    EXPECT_EQ(r.err, notes);
    runner::result sim = runner::run({.argv = {BIN + "/pulsarion-sim", "player"},
                                      .input = two_runs,
                                      .dir = test.scratch.path(),
                                      .unset = {"FAKE_", "PULSARION_"}});
    EXPECT_EQ(r.out, sim.out);
    EXPECT_GE(wall_ns(r), 2'900'000'000LL);
    return lines_in(log);
}

TEST_F(faults, ALostGpioDeviceIsNotedAndTakenAgainAtTheNextRun) {
    const std::vector<std::string> calls = lost_in_the_first_run(
        *this, {"--device", "gpio:gpiochip0:17,27"}, "FAKE_GPIOD_SET_FAIL=10:19",
        "pulsarion: setting the GPIO lines 17,27 of gpiochip0 failed (No such device); the "
        "LEDs stay dark and the run goes on. Check the adapter and its cable: the lines are "
        "taken again when the next run starts.\n"
        "pulsarion: the GPIO lines 17,27 of gpiochip0 are back; the LEDs light again.\n",
        gpio_log);
    // After the failed setting nothing is set until the lines are taken again.
    const auto failed = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& l) { return l.ends_with(" fails"); });
    ASSERT_NE(failed, calls.end());
    ASSERT_LT(failed + 3, calls.end());
    EXPECT_EQ(*(failed + 1), "release 17,27");
    EXPECT_EQ(*(failed + 2), "close");
    EXPECT_EQ(*(failed + 3), "open gpiochip0");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& l) { return l.ends_with(" fails"); }),
              1);
}

// A PWM chip unplugged mid-run (a USB or I2C one): one note, the run keeps
// its length and its console; the next run exports the channels again, with
// a note.
TEST_F(faults, ALostPwmChipIsNotedAndTakenAgainAtTheNextRun) {
    const std::vector<std::string> calls = lost_in_the_first_run(
        *this, {"--device", "pwm:./pwmchip0:0,1"}, "FAKE_PWM_DUTY_FAIL=10:19",
        "pulsarion: writing the PWM channels 0,1 of ./pwmchip0 failed (No such device); the LEDs "
        "stay dark and the run goes on. Check the chip and its wiring: the channels are taken "
        "again when the next run starts.\n"
        "pulsarion: the PWM channels 0,1 of ./pwmchip0 are back; the LEDs light again.\n",
        pwm_log);
    const auto failed = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& l) { return l.ends_with(" fails"); });
    ASSERT_NE(failed, calls.end());
    EXPECT_TRUE(failed->find("/duty_cycle ") != std::string::npos) << *failed;
    // Nothing more is written until the run's end; then the lost channels
    // are given back (in vain: they are gone) and exported again.
    const auto taken_again = std::find(failed, calls.end(), "open export");
    ASSERT_NE(taken_again, calls.end());
    for (auto at = failed + 1; at != taken_again; ++at) {
        EXPECT_TRUE(at->ends_with(" fails") || at->starts_with("close ")) << *at;
    }
    EXPECT_EQ(*(taken_again + 2), "export 0");
    EXPECT_GT(std::count_if(taken_again, calls.end(),
                            [](const std::string& l) { return l == "pwm1/duty_cycle 50000"; }),
              5);
    EXPECT_EQ(calls.back(), "close unexport");
    EXPECT_FALSE(fs::exists(scratch.path() / "pwmchip0" / "pwm0"));
}

// Sound faults. The stand-in in front of libasound logs each write with its time.
std::vector<std::int64_t> times_of(const fs::path& log, const std::string& call) {
    std::vector<std::int64_t> times;
    for (const std::string& line : lines_in(log)) {
        const auto [at, what] = stamped(line);
        if (what == call) {
            times.push_back(at);
        }
    }
    return times;
}

// A device stuck in underruns: the sound ends within a second with one note;
// the light goes on, and the program costs little.
TEST_F(faults, AnUnderrunStormEndsTheSoundWithOneNote) {
    runner::process p(player(with_sound(), {"FAKE_ASOUND_WRITES=20", "FAKE_ASOUND_FAIL=32"}));
    const runner::result r = run_through(p, "2\n10\n3\nA\n");
    EXPECT_EQ(r.err, "pulsarion: the audio device keeps failing: Broken pipe; the run goes on "
                     "without sound.\n");
    const std::vector<std::int64_t> failed = times_of(sound_log, "writei fails");
    ASSERT_FALSE(failed.empty());
    EXPECT_LT(failed.back() - failed.front(), 1'000'000'000LL);
    const double wall = static_cast<double>(wall_ns(r)) / 1e9;
    EXPECT_GE(wall, 2.9); // the light ran its time
    EXPECT_LT(r.cpu_seconds, wall / 10) << r.cpu_seconds << " s of " << wall;
    std::printf("underrun storm: %.3f s of CPU in %.3f s\n", r.cpu_seconds, wall);
}

// A write that never returns: a note after a second, and the program ends
// without waiting for the sound thread.
TEST_F(faults, AHungSoundDeviceIsNotedAndDoesNotHoldTheEnd) {
    const std::vector<std::string> stamps{"FAKE_IEEE1284_STAMPS=1", "FAKE_ASOUND_WRITES=20",
                                          "FAKE_ASOUND_FAIL=hang"};
    runner::process p(player(with_sound(), stamps));
    const runner::result r = run_through(p, "2\n10\n3\nA\n");
    EXPECT_EQ(r.err, "pulsarion: the audio device does not answer (a write has not returned "
                     "for a second); the run goes on without sound.\n");
    const std::vector<std::string> calls = lines_in(port_log);
    ASSERT_FALSE(calls.empty());
    const std::int64_t last_write = stamped(calls[calls.size() - 3]).first; // before release, close
    const std::int64_t after_end = ns_of(r.ended) - last_write;
    EXPECT_LT(after_end, 700'000'000LL);
    std::printf("hung sound device: the program ended %.1f ms after its last port write\n",
                static_cast<double>(after_end) / 1e6);
}

// A stop longer than a second with the sound on is no hung device: the
// sound goes on after it without a note.
TEST_F(faults, AStopIsNoHungSoundDevice) {
    runner::process p(player(with_sound()));
    p.type("2\n10\n3\nA\n");
    ASSERT_TRUE(
        wait_for_line(p, port_log, [](const std::string& l) { return l == "data 0x0378 0x01"; }));
    std::this_thread::sleep_for(300ms);
    p.send(SIGTSTP);
    ASSERT_TRUE(p.wait_for_stop());
    const std::size_t writes_before = lines_in(sound_log).size();
    std::this_thread::sleep_for(1500ms);
    p.resume();
    const runner::result r = run_through(p, "");
    EXPECT_EQ(r.err, "");
    EXPECT_GT(lines_in(sound_log).size(), writes_before + 100); // it played on
}

// While the light rests the sound thread writes nothing and costs nothing;
// the next run's sound starts within moments of its first edge.
TEST_F(faults, TheSoundRestsWithTheLight) {
    runner::process p(player(with_sound(), {"FAKE_IEEE1284_STAMPS=1"}));
    // At the menu for 3 s.
    std::this_thread::sleep_for(500ms);
    const std::size_t at_first = times_of(sound_log, "writei").size();
    std::this_thread::sleep_for(2500ms);
    const std::size_t at_last = times_of(sound_log, "writei").size();
    EXPECT_EQ(at_first, at_last);
    EXPECT_LT(at_first, 20u);
    const std::int64_t run_asked = now_ns();
    const runner::result r = run_through(p, "2\n10\n1\nA\n");
    EXPECT_EQ(r.err, "");
    const double wall = static_cast<double>(wall_ns(r)) / 1e9;
    EXPECT_LT(r.cpu_seconds, wall / 10) << r.cpu_seconds << " s of " << wall;
    // The first edge of the run (the left eye, data bit 1), and the first
    // write of sound after the run was asked for: the stream is back within
    // moments of the edge (the announcement comes just before it).
    std::int64_t edge = 0;
    for (const std::string& line : lines_in(port_log)) {
        const auto [at, call] = stamped(line);
        if (at > run_asked && call == "data 0x0378 0x02") {
            edge = at;
            break;
        }
    }
    ASSERT_NE(edge, 0);
    const std::vector<std::int64_t> writes = times_of(sound_log, "writei");
    const auto first =
        std::find_if(writes.begin(), writes.end(), [&](std::int64_t at) { return at > run_asked; });
    ASSERT_NE(first, writes.end());
    EXPECT_LT(std::abs(*first - edge), 100'000'000LL);
    std::printf("sound resting: %zu writes in 3 s at the menu, %.3f s of CPU in %.3f s; the "
                "stream is back %.3f ms from the run's first edge\n",
                at_last, r.cpu_seconds, wall, static_cast<double>(*first - edge) / 1e6);
}

// Session files that are too large, or not files at all: refused at once,
// exit 2, in little memory.
TEST_F(faults, SessionFilesTooLargeOrNotRegularAreRefusedAtOnce) {
    const std::string bad_line = "this is no statement\n";
    // Written a block at a time, so that this process stays small: a child's
    // peak memory counts the pages it was forked with.
    auto fill = [&](const char* name, const std::string& line, std::size_t bytes) {
        std::string block;
        while (block.size() + line.size() <= 1 << 20) {
            block += line;
        }
        std::ofstream out(name, std::ios::binary);
        std::size_t written = 0;
        for (; written + block.size() <= bytes; written += block.size()) {
            out << block;
        }
        for (; written + line.size() <= bytes; written += line.size()) {
            out << line;
        }
    };
    fill("huge.session", bad_line, 100'000'000);
    fill("bad.session", bad_line, 16 * 1024 * 1024);
    fill("good.session", "strobe 10 1 S\n", 16 * 1024 * 1024);
    mkfifo("fifo.session", 0644);
    fs::create_directory("folder.session");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket.session");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct file_case {
        const char* option;
        const char* name;
        int status;
        std::string err_start; // and for bad.session, the end
        std::string err_end;
        long peak_kib = 64 * 1024; // at most
    };
    const file_case cases[] = {
        {"--check", "huge.session", 2, "huge.session: larger than 16 MiB\n", ""},
        {"--session", "huge.session", 2, "huge.session: larger than 16 MiB\n", ""},
        {"--check", "bad.session", 2,
         "bad.session:1: unknown statement 'this' (the statements are title, esc, strobe, slip, "
         "ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, carrier, volume and "
         "noise, in lower "
         "case)\n",
         "bad.session:100: unknown statement 'this' (the statements are title, esc, strobe, slip, "
         "ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, carrier, volume and "
         "noise, in lower "
         "case)\n... and " +
             std::to_string(16 * 1024 * 1024 / bad_line.size() - 100) + " more errors\n"},
        // A good file is read whole, its runs planned for the report: bounded
        // by the file's limit.
        {"--check", "good.session", 0, "", "", 256 * 1024},
        {"--session", "fifo.session", 2, "fifo.session: not a regular file\n", ""},
        {"--check", "fifo.session", 2, "fifo.session: not a regular file\n", ""},
        {"--session", "folder.session", 2, "folder.session: not a regular file\n", ""},
        {"--session", "socket.session", 2, "socket.session: not a regular file\n", ""},
        {"--session", "/dev/zero", 2, "/dev/zero: not a regular file\n", ""},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.name);
        runner::process p(player({c.option, c.name}));
        p.close_input();
        const runner::result r = p.finish();
        ASSERT_NE(r.status, -1) << "signal " << r.signal;
        EXPECT_EQ(r.status, c.status);
        const std::string& err = r.err;
        EXPECT_TRUE(err.starts_with(c.err_start)) << err.substr(0, 300);
        EXPECT_TRUE(err.ends_with(c.err_end))
            << err.substr(err.size() > 300 ? err.size() - 300 : 0);
        // Under AddressSanitizer freed memory is held back on purpose: there
        // the figures say nothing of the program's own.
        if (!UNDER_ADDRESS_SANITIZER) {
            EXPECT_LT(r.peak_kib, c.peak_kib);
        }
        EXPECT_LT(wall_ns(r), 10'000'000'000LL);
        std::printf("%s %s: peak resident memory %ld KiB, %.3f s\n", c.option, c.name, r.peak_kib,
                    static_cast<double>(wall_ns(r)) / 1e9);
    }
    close(sock);
}

// The simulator's sound file on a full disk (a file-size limit): the render
// stops at the first failed write, the old file stays whole, and the reason
// is given; without the limit the new file takes its place.
TEST_F(faults, AFailedSoundFileLeavesTheOldOneWhole) {
    const std::string old = "the old sound file\n";
    test_files::write_file("run.wav", old);
    const std::vector<std::string> argv{
        BIN + "/pulsarion-sim", "--sound-file", "run.wav", "player", "--sound", "binaural"};
    {
        runner::process p(launch(argv, scratch.path(), {}, 64 * 1024));
        p.type("2\n10\n60\nA\n"); // a minute: 11 MB of sound
        p.close_input();
        const runner::result r = p.finish();
        ASSERT_NE(r.status, -1) << "signal " << r.signal;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "pulsarion-sim: writing the sound file run.wav failed: File too large; "
                         "it is left as it was\n");
        EXPECT_EQ(test_files::read_file("run.wav"), old);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".run.wav"))
            << "left behind: " << entry.path();
    }
    runner::process p(launch(argv, scratch.path()));
    run_through(p, "2\n10\n1\nA\n");
    const std::string wav = test_files::read_file("run.wav");
    EXPECT_TRUE(wav.starts_with("RIFF"));
    EXPECT_GT(wav.size(), 48000u * 4);
}

// A signal that ends a render takes its unfinished file with it, whichever
// signal it is, and so does the end of the simulated player's lifeline (here
// standard input, a pipe whose writer this test is); the old file stays whole.
TEST_F(faults, ARenderEndedBeforeItsEndLeavesNoUnfinishedFile) {
    const std::string old = "the old sound file\n";
    test_files::write_file("long.session", "strobe 10 30:00 S\n");
    const auto unfinished = [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
            std::error_code error;
            if (entry.path().filename().string().starts_with(".run.wav") &&
                entry.file_size(error) > 0) {
                return true;
            }
        }
        return false;
    };
    // clang-format off
    const std::pair<const char*, int> ends[] = {
        // how                  the signal it ends by (0: the lifeline's end, SIGTERM)
        {"SIGINT",              SIGINT},
        {"SIGTERM",             SIGTERM},
        {"SIGHUP",              SIGHUP},
        {"the lifeline's end",  0},
    };
    // clang-format on
    for (const auto& [how, signal_number] : ends) {
        SCOPED_TRACE(how);
        test_files::write_file("run.wav", old);
        runner::process p(
            launch({BIN + "/pulsarion-sim", "--sound-file", "run.wav", "player", "--session",
                    "long.session", "--countdown", "0", "--sound", "binaural", "--lifeline", "0"},
                   scratch.path()));
        ASSERT_TRUE(p.wait_until(unfinished)) << "no sound was being written";
        if (signal_number != 0) {
            p.send(signal_number);
        } else {
            p.close_input();
        }
        const runner::result r = p.finish();
        EXPECT_EQ(r.signal, signal_number != 0 ? signal_number : SIGTERM)
            << "exit status " << r.status;
        EXPECT_EQ(test_files::read_file("run.wav"), old);
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".run.wav"))
                << "left behind: " << entry.path();
        }
    }
}

// Sound options that could change nothing: a clear message, the usage, exit 2.
TEST_F(faults, SoundOptionsThatMeanNothingAreRefusedWithTheUsage) {
    test_files::write_file("good.session", "strobe 10Hz 2s S\n");
    test_files::write_file("sounding.session", "noise white 10\nstrobe 10Hz 2s S\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--carrier", "300"},
         "player: --carrier goes with --sound (or the variable "
         "PULSARION_SOUND)\n"},
        {{"--volume", "20", "--audio-device", "hw:1"},
         "player: --volume goes with --sound (or the variable PULSARION_SOUND)\n"},
        {{"--check", "good.session", "--sound", "isochronic", "--volume", "5"},
         "player: --sound does not go with --check\n"},
        // A session without sound statements does not sound of itself.
        {{"--session", "good.session", "--carrier", "300"},
         "player: --carrier goes with --sound (or the variable PULSARION_SOUND)\n"},
        {{"--session", "sounding.session", "--sound", "off", "--volume", "5"},
         "player: --volume does not go with sound off\n"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        runner::process p(player(args));
        p.close_input();
        const runner::result r = p.finish();
        ASSERT_NE(r.status, -1) << "signal " << r.signal;
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with(message + "usage: player [OPTION]...\n")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(port_log));
    }
}

} // namespace
