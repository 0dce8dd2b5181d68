// The real programs on PWM channels, on a stand-in tree: a directory laid
// out like a chip of the kernel's PWM class, made live by a stand-in in
// front of the file calls that logs every open, write and close of its files.
#include "device.h"
#include "pwm_chip.h"
#include "real_run.h"
#include "test_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace real_run;

using call_list = std::vector<std::string>;

// A fresh channel exported and set up at the default carrier.
call_list set_up(const std::string& n) {
    const std::string dir = "pwm" + n + "/";
    return {
        "export " + n + "\n",       "open " + dir + "duty_cycle\n", "open " + dir + "period\n",
        "open " + dir + "enable\n", dir + "period 50000\n",         "open " + dir + "polarity\n",
        dir + "polarity normal\n",  "close " + dir + "polarity\n",  dir + "enable 1\n"};
}

// A dark channel given back.
call_list given_back(const std::string& n) {
    const std::string dir = "pwm" + n + "/";
    return {dir + "enable 0\n", "close " + dir + "duty_cycle\n", "close " + dir + "period\n",
            "close " + dir + "enable\n", "unexport " + n + "\n"};
}

call_list joined(std::initializer_list<call_list> parts) {
    call_list all;
    for (const call_list& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const call_list OPENED{"open export\n", "open unexport\n"};

struct on_pwm : program_fixture {
    fs::path chip() const { return scratch.path() / "pwmchip0"; }
    fs::path log() const { return scratch.path() / "pwm.log"; }
    fs::path port_log() const { return scratch.path() / "ieee1284.log"; }
    std::vector<std::string> calls() const { return lines_of(test_files::read_file(log())); }
    // The device as both runs name it, from their own directories.
    static std::string device(const std::string& channels = "0,1") {
        return "pwm:../pwmchip0:" + channels;
    }

    void SetUp() override {
        program_fixture::SetUp();
        test_files::make_pwm_chip(chip());
    }

    // The real program with the stand-in PWM class and libieee1284, so that a
    // call to either shows.
    run_output real_on(const program_run& run, const std::vector<std::string>& args,
                       const char* config, std::vector<std::string> env = {}) {
        fs::remove(log());
        fs::remove(port_log());
        env.push_back(std::string("LD_PRELOAD=") + FAKE_PWM + ":" + FAKE_IEEE1284);
        env.push_back("FAKE_PWM_LOG=" + log().string());
        env.push_back("FAKE_PWM_CHIP=" + chip().string());
        env.push_back("FAKE_IEEE1284_LOG=" + port_log().string());
        env.push_back("FAKE_IEEE1284_PORTS=0x378");
        return real(run, config, env, args);
    }

    // The real run against the simulated one on the same device: the same
    // console, the given notes, and the simulator's writes as the chip's
    // file calls.
    void expect_writes_as_files(const program_run& run, const std::string& name, const char* config,
                                const std::string& notes,
                                const std::vector<std::string>& more = {}) {
        device_choice choice;
        std::string problem;
        ASSERT_TRUE(parse_device(name, choice, problem)) << problem;
        std::vector<std::string> args{"--device", name};
        args.insert(args.end(), more.begin(), more.end());
        run_output got = real_on(run, args, config);
        args.insert(args.end(), {"--trace", "../trace.txt"});
        run_output expected = simulated(run, config, args);
        const std::vector<oracle::port_write> writes = writes_of_the_same_run(got, expected, notes);
        EXPECT_EQ(calls(), oracle::pwm_calls(writes, choice.pwm));
        EXPECT_EQ(test_files::read_file(port_log()), ""); // the parallel port is never touched
        // Nothing is left exported.
        EXPECT_FALSE(fs::exists(chip() / "pwm0"));
        EXPECT_FALSE(fs::exists(chip() / "pwm1"));
    }
};

TEST_F(on_pwm, LightsOnExportsSetsUpLightsAndUnexportsBothChannels) {
    expect_writes_as_files({"player", LIGHTS_ON.c_str()}, device(), nullptr, "");
    EXPECT_EQ(calls(), joined({OPENED,
                               set_up("0"),
                               set_up("1"),
                               {"close export\n"},
                               {"pwm0/duty_cycle 50000\n", "pwm1/duty_cycle 50000\n",
                                "pwm0/duty_cycle 0\n", "pwm1/duty_cycle 0\n"}, // pair_off
                               given_back("0"),
                               given_back("1"),
                               {"close unexport\n"}}));
}

TEST_F(on_pwm, AnAlternatingStrobeIsOneDutyWriteForEachChannelThatChanges) {
    expect_writes_as_files({"player", ALTERNATING.c_str()}, device(), TWO_EYES, "");
    const std::vector<std::string> got = calls();
    // The left eye (bit 1, channel 1) and the right (bit 0, channel 0), each alone.
    for (const char* edge : {"pwm1/duty_cycle 50000\n", "pwm1/duty_cycle 0\n",
                             "pwm0/duty_cycle 50000\n", "pwm0/duty_cycle 0\n"}) {
        EXPECT_EQ(std::count(got.begin(), got.end(), edge), 10) << edge;
    }
    // The files stay open: each is opened once.
    EXPECT_EQ(std::count(got.begin(), got.end(), "open pwm0/duty_cycle\n"), 1);
}

TEST_F(on_pwm, ASessionFileAndTheConfiguratorsProbe) {
    const fs::path session = scratch.path() / "short.session";
    test_files::write_file(session, "strobe 12.5 1.5 S\nslip 4 4.3 0:02 A\n");
    expect_writes_as_files({"player", ""}, device("1,0"), TWO_EYES, "",
                           {"--session", session.string(), "--countdown", "0"});
    if (!has_program("configurator")) {
        GTEST_SKIP() << "the configurator is not built";
    }
    // all_on's 0x1F to the control register is the one write that is noted.
    expect_writes_as_files({"configurator", PROBE_BOTH.c_str()}, device(), nullptr,
                           "pulsarion: " + std::string("pwm:../pwmchip0:0,1") +
                               " has no control register; writes to 0x037a are dropped. Only "
                               "the listed channels light, as data bits 0, 1, ... (0x0378).\n");
    EXPECT_EQ(test_files::read_file(scratch.path() / "real" / "zor.cfg"),
              test_files::read_file(scratch.path() / "sim" / "zor.cfg"));
}

// A brightness and a wave are the channels' own dimming: the session's pwm
// rate as the carrier (its period written), the brightness as each flash
// edge's duty, a triangle's level each PWM period; the files as the
// simulator's level writes say. (The classic timing writes every edge
// however late a loaded machine lets it.)
TEST_F(on_pwm, ABrightnessAndAWaveAreTheChannelsDutyAtTheSessionsCarrier) {
    const fs::path session = scratch.path() / "dim.session";
    test_files::write_file(session, "pwm 100\nbrightness 40\nstrobe 10 1 A\n"
                                    "wave triangle\nbrightness 100\nstrobe 2 1 S\n");
    expect_writes_as_files({"player", ""}, device(), TWO_EYES, "",
                           {"--session", session.string(), "--countdown", "0"});
    const std::vector<std::string> got = calls();
    // The carrier of 100 Hz from the first level write on, on both channels.
    for (const char* period : {"pwm0/period 10000000\n", "pwm1/period 10000000\n"}) {
        EXPECT_EQ(std::count(got.begin(), got.end(), period), 1) << period;
    }
    // Each flash of the first step is one duty write at 40 % of the period:
    // the left eye on channel 1, the right on channel 0.
    for (const char* edge : {"pwm1/duty_cycle 4000000\n", "pwm0/duty_cycle 4000000\n"}) {
        EXPECT_EQ(std::count(got.begin(), got.end(), edge), 10) << edge;
    }
    // The triangle: a duty write each 10 ms, between dark and full.
    const auto between = std::count_if(got.begin(), got.end(), [](const std::string& line) {
        if (!line.starts_with("pwm0/duty_cycle ")) {
            return false;
        }
        const long duty = std::stol(line.substr(16));
        return duty > 0 && duty < 10'000'000 && duty != 4'000'000;
    });
    EXPECT_GT(between, 90);
}

TEST_F(on_pwm, TheDeviceFromTheEnvironmentAndASlowExport) {
    // udev may take a while to hand the files over: they are waited for.
    run_output got = real_on({"player", LIGHTS_ON.c_str()}, {}, nullptr,
                             {"PULSARION_DEVICE=" + device(), "FAKE_PWM_EXPORT_DELAY_MS=400"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, simulated({"player", LIGHTS_ON.c_str()}).out);
    const std::vector<std::string> got_calls = calls();
    EXPECT_NE(std::find(got_calls.begin(), got_calls.end(), "pwm1/duty_cycle 50000\n"),
              got_calls.end());
    EXPECT_EQ(got_calls.back(), "close unexport\n");
}

TEST_F(on_pwm, AChannelExportedAlreadyIsTakenOverDarkAndUnexportedAtTheEnd) {
    // Left lit and enabled by a run that was killed.
    test_files::make_pwm_channel(chip(), 1, 40'000, 30'000, true);
    run_output got = real_on({"player", "q\n"}, {"--device", device()}, nullptr);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "pulsarion: PWM channel 1 of ../pwmchip0 was exported already (by "
                       "another program, or by a run that was killed); pulsarion takes it over "
                       "and unexports it at the end.\n");
    const std::vector<std::string> got_calls = calls();
    const std::vector<std::string> channel_1(got_calls.begin() + 11, got_calls.begin() + 21);
    EXPECT_EQ(channel_1, (std::vector<std::string>{"open pwm1/duty_cycle\n", "open pwm1/period\n",
                                                   "open pwm1/enable\n", "pwm1/duty_cycle 0\n",
                                                   "pwm1/enable 0\n", "pwm1/period 50000\n",
                                                   "open pwm1/polarity\n", "pwm1/polarity normal\n",
                                                   "close pwm1/polarity\n", "pwm1/enable 1\n"}));
    EXPECT_EQ(std::count(got_calls.begin(), got_calls.end(), "export 1\n"), 0);
    EXPECT_EQ(got_calls.back(), "close unexport\n");
    EXPECT_EQ(got_calls[got_calls.size() - 2], "unexport 1\n");
    EXPECT_FALSE(fs::exists(chip() / "pwm1"));
}

TEST_F(on_pwm, ChannelsThatCannotBeTakenAreOneNoteAndTheRunGoesOnDark) {
    struct failure_case {
        const char* name;
        std::string device;
        std::vector<std::string> env;
        unsigned npwm;
        call_list expected;
        std::string note;
    };
    const call_list close_export{"close export\n"};
    const call_list close_unexport{"close unexport\n"};
    const failure_case cases[] = {
        {"no chip",
         "pwm:../nosuch/pwmchip0:0,1",
         {},
         2,
         {},
         "pulsarion: no PWM chip ../nosuch/pwmchip0 here (no ../nosuch/pwmchip0); the LEDs stay "
         "dark. List the chips with ls /sys/class/pwm; a Raspberry Pi needs its pwm-2chan "
         "overlay (docs/devices.md).\n"},
        {"not a chip",
         "pwm:../empty:0,1",
         {},
         2,
         {},
         "pulsarion: ../empty is not a PWM chip (it has no export file); the LEDs stay dark. "
         "Name a chip of /sys/class/pwm, such as pwm:pwmchip0:0,1.\n"},
        {"export not permitted",
         device(),
         {"FAKE_PWM_FAIL=export"},
         2,
         {},
         "pulsarion: cannot export the PWM channels 0,1 of ../pwmchip0 (Permission denied); the "
         "LEDs stay dark. Join the gpio group (sudo usermod -aG gpio $USER, and log in again) or "
         "run as root.\n"},
        {"no such channel",
         device(),
         {},
         1,
         joined({OPENED, set_up("0"), close_export, given_back("0"), close_unexport}),
         "pulsarion: the PWM chip ../pwmchip0 has no channel 1 (its channels are 0 to 0); the "
         "LEDs stay dark. Its number of channels is in ../pwmchip0/npwm.\n"},
        {"busy",
         device(),
         {"FAKE_PWM_BUSY=1"},
         2,
         joined({OPENED,
                 set_up("0"),
                 {"export 1 fails\n"},
                 close_export,
                 given_back("0"),
                 close_unexport}),
         "pulsarion: PWM channel 1 of ../pwmchip0 is busy (a driver of the kernel holds it, such "
         "as the analogue audio or a fan); the LEDs stay dark. Choose another channel, or free it "
         "(sudo cat /sys/kernel/debug/pwm shows who holds it).\n"},
        {"no udev rule",
         device(),
         {"FAKE_PWM_FAIL=files"},
         2,
         joined({OPENED, {"export 0\n"}, close_export, {"unexport 0\n"}, close_unexport}),
         "pulsarion: PWM channel 0 of ../pwmchip0 was exported, but its duty_cycle file did not "
         "become writable (Permission denied) within 2 seconds; the LEDs stay dark. The "
         "package's udev rule gives the files to the gpio group (or plugdev): join it (sudo "
         "usermod -aG gpio $USER, and log in again) or run as root.\n"},
        {"carrier out of reach",
         device(),
         {"FAKE_PWM_FAIL=period"},
         2,
         joined({OPENED,
                 {"export 0\n", "open pwm0/duty_cycle\n", "open pwm0/period\n",
                  "open pwm0/enable\n", "pwm0/period 50000 fails\n", "close export\n",
                  "pwm0/enable 0 fails\n", "close pwm0/duty_cycle\n", "close pwm0/period\n",
                  "close pwm0/enable\n", "unexport 0\n"},
                 close_unexport}),
         "pulsarion: setting up PWM channel 0 of ../pwmchip0 failed: writing 50000 to period "
         "(Invalid argument); the LEDs stay dark. The chip may not reach that carrier.\n"},
    };
    fs::create_directory(scratch.path() / "empty");
    const program_run twice{"player", "1\n\n1\n\nq\n"}; // the channels are never tried again
    const std::string expected = simulated(twice).out;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_files::make_pwm_chip(chip(), c.npwm);
        run_output got = real_on(twice, {"--device", c.device}, nullptr, c.env);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.err, c.note);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_FALSE(fs::exists(chip() / "pwm0"));
    }
}

TEST_F(on_pwm, ABadDeviceStopsBeforeAnyFileCall) {
    for (const char* program : {"player", "configurator"}) {
        if (!has_program(program)) {
            continue;
        }
        const std::pair<std::vector<std::string>, const char*> cases[] = {
            {{"--device", "pwm:pwmchip0:0,0"}, "--device: channel 0 is listed twice"},
            {{"--device=pwm:pwmchip0:"},
             "--device: pwm:pwmchip0: needs the channel numbers after the chip, such as "
             "pwm:pwmchip0:0,1"},
            {{"--device", "pwm:0:1"},
             "--device: the PWM chip '0' is neither pwmchipN (under /sys/class/pwm) nor a path to "
             "a chip's directory"},
        };
        for (const auto& [args, problem] : cases) {
            SCOPED_TRACE(problem);
            run_output got = real_on({program, LIGHTS_ON.c_str()}, args, nullptr);
            EXPECT_EQ(got.status, 2);
            EXPECT_EQ(got.out, "");
            EXPECT_TRUE(got.err.starts_with(std::string(program) + ": " + problem + "\nusage: "))
                << got.err;
            EXPECT_NE(got.err.find("pwm:pwmchip0:0,1"), std::string::npos); // the forms
            EXPECT_EQ(test_files::read_file(log()), "");
        }
    }
}

} // namespace
