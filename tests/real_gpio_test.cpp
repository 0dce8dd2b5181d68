// The real programs on GPIO lines, with a stand-in libgpiod that makes up a
// chip and logs every call that takes, sets or gives back its lines.
#include "device.h"
#include "real_run.h"
#include "test_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace real_run;

const char* const NO_CONTROL_NOTE =
    "pulsarion: gpio:gpiochip0:17,27 has no control register; writes to 0x037a are dropped. "
    "Only the listed lines light, as data bits 0, 1, ... (0x0378).\n";

struct on_gpio : program_fixture {
    fs::path log() const { return scratch.path() / "gpiod.log"; }
    fs::path port_log() const { return scratch.path() / "ieee1284.log"; }
    std::vector<std::string> calls() const { return lines_of(test_files::read_file(log())); }

    // The real program with both libraries stood in for, so that a call to
    // either shows.
    run_output real_on(const program_run& run, const std::vector<std::string>& args,
                       const char* config, std::vector<std::string> env = {}) {
        fs::remove(log());
        fs::remove(port_log());
        env.push_back(std::string("LD_PRELOAD=") + FAKE_GPIOD + ":" + FAKE_IEEE1284);
        env.push_back("FAKE_GPIOD_LOG=" + log().string());
        env.push_back("FAKE_IEEE1284_LOG=" + port_log().string());
        env.push_back("FAKE_IEEE1284_PORTS=0x378");
        return real(run, config, env, args);
    }

    // The real run against the simulated one on the same device: the same
    // console, the given notes, and the simulator's writes as settings of the
    // device's lines, on the chip named so in the library's calls.
    void expect_writes_as_lines(const program_run& run, const std::string& device,
                                const char* config, const std::string& notes,
                                const std::string& chip = "gpiochip0") {
        device_choice choice;
        std::string problem;
        ASSERT_TRUE(parse_device(device, choice, problem)) << problem;
        choice.gpio.chip = chip;
        run_output got = real_on(run, {"--device", device}, config);
        run_output expected =
            simulated(run, config, {"--device", device, "--trace", "../trace.txt"});
        const std::vector<oracle::port_write> writes = writes_of_the_same_run(got, expected, notes);
        EXPECT_EQ(calls(), oracle::gpio_calls(writes, choice.gpio));
        EXPECT_EQ(test_files::read_file(port_log()), ""); // the parallel port is never touched
    }
};

TEST_F(on_gpio, LightsOnSetsBothLinesAndGivesThemBack) {
    expect_writes_as_lines({"player", LIGHTS_ON.c_str()}, "gpio:gpiochip0:17,27", nullptr, "");
    EXPECT_EQ(calls(), (std::vector<std::string>{"open gpiochip0\n", "line 17\n", "line 27\n",
                                                 "request 17,27 output pulsarion 0,0\n",
                                                 "set 0,0\n",              // all_off
                                                 "set 1,1\n",              // LightsOn
                                                 "set 0,0\n", "set 0,0\n", // pair_off
                                                 "release 17,27\n", "close\n"}));
}

TEST_F(on_gpio, AnAlternatingStrobeLightsOneLineAfterTheOther) {
    expect_writes_as_lines({"player", ALTERNATING.c_str()}, "gpio:gpiochip0:17,27", TWO_EYES, "");
    std::vector<std::string> got = calls();
    // The left eye (bit 1, line 27) and the right (bit 0, line 17), each alone.
    EXPECT_GE(std::count(got.begin(), got.end(), "set 0,1\n"), 10);
    EXPECT_GE(std::count(got.begin(), got.end(), "set 1,0\n"), 10);
    EXPECT_EQ(std::count(got.begin(), got.end(), "set 1,1\n"), 0);
}

TEST_F(on_gpio, TheChipByPathNumberOrLabel) {
    for (const char* chip : {"/dev/gpiochip0", "0", "fake-gpio"}) {
        SCOPED_TRACE(chip);
        expect_writes_as_lines({"player", LIGHTS_ON.c_str()},
                               std::string("gpio:") + chip + ":17,27", nullptr, "", chip);
    }
}

TEST_F(on_gpio, TheDeviceFromTheEnvironment) {
    run_output got = real_on({"player", LIGHTS_ON.c_str()}, {}, nullptr,
                             {"PULSARION_DEVICE=gpio:gpiochip0:17,27"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, simulated({"player", LIGHTS_ON.c_str()}).out);
    EXPECT_EQ(calls().size(), 10u);
    EXPECT_EQ(calls()[3], "request 17,27 output pulsarion 0,0\n");
    // --device comes first.
    got = real_on({"player", LIGHTS_ON.c_str()}, {"--device", "parport"}, nullptr,
                  {"PULSARION_DEVICE=gpio:gpiochip0:17,27"});
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(test_files::read_file(port_log()), "");
}

TEST_F(on_gpio, TheConfiguratorFindsBothLinesAndItsControlPhaseLightsNothing) {
    if (!has_program("configurator")) {
        GTEST_SKIP() << "the configurator is not built";
    }
    // all_on's 0x1F to the control register is the one write that is noted.
    expect_writes_as_lines({"configurator", PROBE_BOTH.c_str()}, "gpio:gpiochip0:17,27", nullptr,
                           NO_CONTROL_NOTE);
    EXPECT_EQ(test_files::read_file(scratch.path() / "real" / "zor.cfg"),
              test_files::read_file(scratch.path() / "sim" / "zor.cfg"));
    EXPECT_NE(test_files::read_file(scratch.path() / "real" / "zor.cfg").find("888\n2\n888\n1\n"),
              std::string::npos);
}

TEST_F(on_gpio, LinesThatCannotBeTakenAreOneNoteAndTheRunGoesOnDark) {
    struct failure_case {
        const char* device;
        std::vector<std::string> env;
        std::vector<std::string> calls;
        std::string note;
    };
    const failure_case cases[] = {
        {"gpio:gpiochip9:17,27",
         {},
         {"open gpiochip9\n"},
         "pulsarion: no GPIO chip gpiochip9 here; the LEDs stay dark. List the chips with "
         "gpiodetect and name one by its name, path, number or label.\n"},
        {"gpio:gpiochip0:17,27",
         {"FAKE_GPIOD_FAIL=open"},
         {"open gpiochip0\n"},
         "pulsarion: cannot open the GPIO chip gpiochip0 (Permission denied); the LEDs stay dark. "
         "Join the gpio group (sudo usermod -aG gpio $USER, and log in again) or run as root.\n"},
        {"gpio:gpiochip0:17,40",
         {},
         {"open gpiochip0\n", "line 17\n", "close\n"},
         "pulsarion: the GPIO chip gpiochip0 has no line 40 (its lines are 0 to 31); the LEDs "
         "stay dark. List them with gpioinfo gpiochip0.\n"},
        {"gpio:gpiochip0:17,27",
         {"FAKE_GPIOD_BUSY=27=spi0 CS1"},
         {"open gpiochip0\n", "line 17\n", "line 27\n", "request 17,27 output pulsarion 0,0\n",
          "close\n"},
         "pulsarion: GPIO line 27 of gpiochip0 is busy (held by \"spi0 CS1\"); the LEDs stay "
         "dark. Stop what holds it, or choose other lines (gpioinfo gpiochip0 shows them).\n"},
        {"gpio:gpiochip0:17,27",
         {"FAKE_GPIOD_BUSY=17="},
         {"open gpiochip0\n", "line 17\n", "line 27\n", "request 17,27 output pulsarion 0,0\n",
          "close\n"},
         "pulsarion: GPIO line 17 of gpiochip0 is busy (in use by the kernel or another "
         "program); the LEDs stay dark. Stop what holds it, or choose other lines (gpioinfo "
         "gpiochip0 shows them).\n"},
        {"gpio:gpiochip0:17,27",
         {"FAKE_GPIOD_FAIL=request"},
         {"open gpiochip0\n", "line 17\n", "line 27\n", "request 17,27 output pulsarion 0,0\n",
          "close\n"},
         "pulsarion: cannot take the GPIO lines 17,27 of gpiochip0 as outputs (Operation not "
         "permitted); the LEDs stay dark. Join the gpio group (sudo usermod -aG gpio $USER, and "
         "log in again) or run as root.\n"},
    };
    const program_run twice{"player", "1\n\n1\n\nq\n"}; // the lines are never tried again
    const std::string expected = simulated(twice).out;
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.device + (c.env.empty() ? "" : " " + c.env[0]));
        run_output got = real_on(twice, {"--device", c.device}, nullptr, c.env);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.err, c.note);
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(on_gpio, AnAddressOfNoRegisterIsNotedOnceAndNeverWritten) {
    // Left eye on the control register, right eye at 0x300.
    const char* config = "; DO NOT EDIT\n; by hand\n890\n8\n768\n1\n";
    expect_writes_as_lines({"player", "1\n\n1\n\nq\n"}, "gpio:gpiochip0:17,27", config,
                           std::string("pulsarion: 0x0300 is not a register of "
                                       "gpio:gpiochip0:17,27; writes to it are dropped (0x0378 "
                                       "is its data register, one bit for each listed line).\n") +
                               NO_CONTROL_NOTE);
}

TEST_F(on_gpio, ABadDeviceStopsBeforeAnyLibraryCall) {
    for (const char* program : {"player", "configurator"}) {
        if (!has_program(program)) {
            continue;
        }
        struct bad_case {
            std::vector<std::string> args;
            std::vector<std::string> env;
            const char* problem;
        };
        const bad_case cases[] = {
            {{"--device", "gpio:gpiochip0:17,17"}, {}, "--device: line 17 is listed twice"},
            {{"--device=parport:"},
             {},
             "--device: parport: needs a port name (parport:parport0) or base address "
             "(parport:0x378) after the colon"},
            {{},
             {"PULSARION_DEVICE=usb"},
             "PULSARION_DEVICE: unknown device 'usb' (parport, parport:NAME, parport:0xBASE, "
             "gpio:CHIP:LINES, pwm:CHIP:CHANNELS or sim)"},
        };
        for (const bad_case& c : cases) {
            SCOPED_TRACE(c.problem);
            run_output got = real_on({program, LIGHTS_ON.c_str()}, c.args, nullptr, c.env);
            EXPECT_EQ(got.status, 2);
            EXPECT_EQ(got.out, "");
            EXPECT_TRUE(got.err.starts_with(std::string(program) + ": " + c.problem + "\nusage: "))
                << got.err;
            EXPECT_NE(got.err.find("gpio:gpiochip0:17,27"), std::string::npos); // the forms
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(test_files::read_file(port_log()), "");
        }
    }
}

} // namespace
