/*
 * Runs the player's and the configurator's whole command lines on the simulated platform and
 * checks what comes out: exit status, console text, number of port writes and the sound started,
 * if any. Refused input must end with status 2 before anything is written or shown, while accepted
 * input ends with status 0. Settings come from options or from environment variables, so guard
 * objects set a variable for one scope and remove it again, which keeps the table rows and the
 * tests independent of each other.
 */
#include "configurator.h"
#include "menu.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a test needs from a finished run. Writes are kept as a count, so two runs compare equal
// here even if the values written differ.
struct command_run {
    int status;
    std::string console;
    std::size_t writes;
};

// Runs a program's command line on the simulated platform; "q" ends a menu.
command_run run_command(int (*command)(int, char**), std::vector<std::string> args) {
    // The typed input is the same for every command. One that is refused at its options ends
    // without needing it, and one that reaches the menu leaves it through the q.
    sim::run_result run = sim::run_command(command, std::move(args), "q\n");
    return {run.status, run.console, run.writes.size()};
}

TEST(CommandLine, BadOptionsStopBeforeThePortOrTheConsole) {
    for (auto command : {player::player_command, configurator::configurator_command}) {
        // The first row spells out its type so that the braced list has an element type to loop
        // over; the rows after it convert to that type. The leading "p" stands in the program
        // name's place, so the options begin at the second element.
        for (std::vector<std::string> args : {std::vector<std::string>{"p", "--bogus"},
                                              {"p", "--help=1"},
                                              {"p", "stray"},
                                              {"p", "--help", "stray"}}) {
            command_run run = run_command(command, args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.writes, 0u);
            EXPECT_EQ(run.console, "");
        }
    }
}

// The status is 0 here, unlike for a refused option, yet the port and the simulated console stay
// just as untouched. Whatever text the options give is therefore not looked for in run.console.
TEST(CommandLine, HelpAndVersionRunNothing) {
    for (auto command : {player::player_command, configurator::configurator_command}) {
        for (const char* option : {"--help", "--version"}) {
            command_run run = run_command(command, {"p", option});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.writes, 0u);
            EXPECT_EQ(run.console, "");
        }
    }
}

TEST(CommandLine, NoOptionsIsThePlainProgram) {
    test_files::scratch_directory dir; // no zor.cfg
    command_run run = run_command(player::player_command, {"player"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.writes, 2u); // all_off
    EXPECT_NE(run.console.find("Mode of frazzle?"), std::string::npos);
}

// Sets the device variable for one test, and takes it away after.
struct device_variable {
    // The last argument of setenv makes it replace a value that is already there.
    explicit device_variable(const char* value) { setenv("PULSARION_DEVICE", value, 1); }
    ~device_variable() { unsetenv("PULSARION_DEVICE"); }
    // A copy would unset the variable when it is destroyed, while the first guard still counts on
    // it, so copying is ruled out.
    device_variable(const device_variable&) = delete;
    device_variable& operator=(const device_variable&) = delete;
};

TEST(CommandLine, ABadDeviceStopsBeforeThePortOrTheConsole) {
    struct device_case {
        std::vector<std::string> args;
        const char* variable; // nullptr: not set
    };
    // A pair that gives the same number twice, 17,17, is refused, while 17,27 passes in the next
    // test. The last row pairs a bad option with a good variable: status 2 there shows that the
    // variable is no fallback for a bad option.
    const device_case cases[] = {
        {{"p", "--device", "lpt1"}, nullptr},
        {{"p", "--device=gpio:gpiochip0:"}, nullptr},
        {{"p", "--device", ""}, nullptr},
        {{"p", "--device"}, nullptr},
        {{"p"}, "parport:0xz"},
        {{"p"}, "gpio:gpiochip0:17,17"},
        // --device comes before the variable, good or bad.
        {{"p", "--device", "gpio:x:1,1"}, "parport"},
    };
    for (auto command : {player::player_command, configurator::configurator_command}) {
        for (const device_case& c : cases) {
            SCOPED_TRACE(c.args.back());
            // The guard lives inside the loop body, so its destructor clears the variable before
            // the next row. Left empty, it does not touch the environment.
            std::optional<device_variable> variable;
            if (c.variable != nullptr) {
                variable.emplace(c.variable);
            }
            command_run run = run_command(command, c.args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.writes, 0u);
            EXPECT_EQ(run.console, "");
        }
    }
}

TEST(CommandLine, AGoodDeviceRunsTheSameProgram) {
    test_files::scratch_directory dir; // no zor.cfg
    // The run without any device setting is the yardstick: each row below must give the same
    // console text and the same number of writes.
    const command_run plain = run_command(player::player_command, {"player"});
    struct device_case {
        std::vector<std::string> args;
        const char* variable;
    };
    // The last row is the reverse of the one in the test before: a good option wins and the bad
    // variable does no harm.
    const device_case cases[] = {
        {{"player", "--device", "gpio:gpiochip0:17,27"}, nullptr},
        {{"player", "--device=parport:0xecd8"}, nullptr},
        {{"player"}, "parport:parport1"},
        {{"player"}, ""}, // set but empty: the default
        {{"player", "--device", "parport"}, "bad"},
    };
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::optional<device_variable> variable;
        if (c.variable != nullptr) {
            variable.emplace(c.variable);
        }
        command_run run = run_command(player::player_command, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, plain.console);
        EXPECT_EQ(run.writes, plain.writes);
    }
}

// PULSARION_SOUND set for the scope (unset when value is null).
struct sound_environment {
    // Null clears the variable instead of leaving it alone, so a row without a value cannot pick
    // up one set earlier.
    explicit sound_environment(const char* value) {
        if (value != nullptr) {
            setenv("PULSARION_SOUND", value, 1);
        } else {
            unsetenv("PULSARION_SOUND");
        }
    }
    // The variable is removed, not put back to the value it had before the guard.
    ~sound_environment() { unsetenv("PULSARION_SOUND"); }
    sound_environment(const sound_environment&) = delete;
    sound_environment& operator=(const sound_environment&) = delete;
};

TEST(CommandLine, BadSoundValuesStopBeforeThePortOrTheConsole) {
    struct row {
        std::vector<std::string> args;
        const char* environment;
    };
    // The numbers lie just outside the accepted ranges: carriers 49.9 and 1000.5 fail where 50 and
    // 1000 pass in the next test, and volumes 0 and 101 fail where 1 and 100 pass. Volume also
    // refuses a fraction and a leading space, and the kind's name is case-sensitive, as "Binaural"
    // shows.
    for (const row& r : std::vector<row>{
             {{"p", "--sound", "loud"}, nullptr},
             {{"p", "--sound="}, nullptr},
             {{"p", "--sound"}, nullptr},
             {{"p"}, "Binaural"},
             {{"p", "--sound", "binaural", "--carrier", "49.9"}, nullptr},
             {{"p", "--sound", "binaural", "--carrier", "1000.5"}, nullptr},
             {{"p", "--sound", "binaural", "--carrier", "200Hz"}, nullptr},
             {{"p", "--sound", "binaural", "--carrier", "nan"}, nullptr},
             {{"p", "--carrier", "0"}, "isochronic"},
             {{"p", "--sound", "isochronic", "--volume", "0"}, nullptr},
             {{"p", "--sound", "isochronic", "--volume", "101"}, nullptr},
             {{"p", "--sound", "isochronic", "--volume", "50.5"}, nullptr},
             {{"p", "--sound", "isochronic", "--volume", " 50"}, nullptr},
             {{"p", "--sound", "isochronic", "--audio-device="}, nullptr},
         }) {
        sound_environment environment(r.environment);
        command_run run = run_command(player::player_command, r.args);
        EXPECT_EQ(run.status, 2) << r.args.back();
        EXPECT_EQ(run.writes, 0u);
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(sim::sound_started(), nullptr);
    }
}

TEST(CommandLine, SoundSettingsReachThePlatform) {
    struct row {
        std::vector<std::string> args;
        const char* environment;
        sound_kind kind;
        float carrier;
        int volume;
        const char* device;
    };
    // Values left out show the defaults: carrier 200, volume 30 and device "default". In the third
    // row the variable alone supplies the sound, which is enough for the other options to be
    // accepted. In the last row --sound isochronic overrides the variable's binaural.
    for (const row& r : std::vector<row>{
             {{"p", "--sound", "binaural"}, nullptr, sound_kind::binaural, 200, 30, "default"},
             {{"p", "--sound=isochronic", "--carrier=50", "--volume=1"},
              nullptr,
              sound_kind::isochronic,
              50,
              1,
              "default"},
             {{"p", "--carrier", "1000", "--volume", "100", "--audio-device", "hw:1,0"},
              "binaural",
              sound_kind::binaural,
              1000,
              100,
              "hw:1,0"},
             {{"p", "--sound", "isochronic", "--carrier", "432.5"},
              "binaural",
              sound_kind::isochronic,
              432.5f,
              30,
              "default"},
         }) {
        sound_environment environment(r.environment);
        command_run run = run_command(player::player_command, r.args);
        EXPECT_EQ(run.status, 0);
        const sound_settings* started = sim::sound_started();
        // This check is an ASSERT because the lines after it read through the pointer; on null the
        // test must stop here.
        ASSERT_NE(started, nullptr) << r.args.back();
        EXPECT_EQ(started->kind, r.kind);
        // Exact comparison of floats works because the carriers in the table, 432.5 included, have
        // exact binary forms.
        EXPECT_EQ(started->carrier_hz, r.carrier);
        EXPECT_EQ(started->volume_percent, r.volume);
        EXPECT_EQ(started->device, r.device);
    }
}

// Sound options that could change nothing are refused before anything runs:
// the tone, level or device without a sound, and any sound option with --check.
TEST(CommandLine, SoundOptionsThatMeanNothingAreRefused) {
    // The session file is written and then opened by its bare name, so the scratch directory has
    // to exist before both.
    test_files::scratch_directory dir;
    test_files::write_file("good.session", "strobe 10Hz 2s S\n");
    struct row {
        std::vector<std::string> args;
        const char* environment;
    };
    for (const row& r : std::vector<row>{
             {{"p", "--carrier", "300", "--volume", "20"}, nullptr},
             {{"p", "--volume", "20"}, nullptr},
             {{"p", "--audio-device", "hw:1,0"}, ""}, // an empty variable asks for none
             {{"p", "--check", "good.session", "--sound", "binaural"}, nullptr},
             {{"p", "--check", "good.session", "--volume", "20"}, "binaural"},
         }) {
        sound_environment environment(r.environment);
        command_run run = run_command(player::player_command, r.args);
        EXPECT_EQ(run.status, 2) << r.args.back();
        EXPECT_EQ(run.writes, 0u);
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(sim::sound_started(), nullptr);
    }
    // The variable alone does not keep --check from its report.
    sound_environment from_environment("binaural");
    // This guard comes after the loop because each row's guard unsets the variable when it goes.
    // The same variable with --volume added was refused in the last row, so it is the option that
    // --check rejects.
    EXPECT_EQ(run_command(player::player_command, {"p", "--check", "good.session"}).status, 0);
}

TEST(CommandLine, ABadSessionFileStartsNoSound) {
    test_files::scratch_directory dir;
    test_files::write_file("bad.session", "no such statement\n");
    test_files::write_file("good.session", "title Short\nstrobe 10Hz 2s S\n");
    command_run bad = run_command(player::player_command,
                                  {"p", "--session", "bad.session", "--sound", "binaural"});
    // A bad session file gives the same status as a bad option, and the valid --sound beside it
    // must not have taken effect.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.writes, 0u);
    EXPECT_EQ(sim::sound_started(), nullptr);
    // A good one does start it.
    command_run run =
        run_command(player::player_command,
                    {"p", "--session", "good.session", "--countdown", "0", "--sound", "binaural"});
    // Passing --countdown 0 keeps the run from asking for a countdown, which the fixed input has
    // no answer for.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(sim::sound_started(), nullptr);
}

} // namespace
