#include "configurator.h"
#include "player.h"
#include "sim_platform.h"
#include "sim_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct command_run {
    int status;
    std::string console;
    std::size_t writes;
};

command_run run_command(int (*command)(int, char**), std::vector<std::string> args) {
    std::istringstream lines("q\n");
    std::ostringstream console;
    sim::start({&lines, &console, nullptr, {}});
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int status = command(static_cast<int>(args.size()), argv.data());
    return {status, console.str(), sim::writes().size()};
}

TEST(CommandLine, BadOptionsStopBeforeThePortOrTheConsole) {
    for (auto command : {player::player_command, configurator::configurator_command}) {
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
    sim::scratch_directory dir; // no zor.cfg
    command_run run = run_command(player::player_command, {"player"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.writes, 2u); // all_off
    EXPECT_NE(run.console.find("Mode of frazzle?"), std::string::npos);
}

// Sets the device variable for one test, and takes it away after.
struct device_variable {
    explicit device_variable(const char* value) { setenv("PULSARION_DEVICE", value, 1); }
    ~device_variable() { unsetenv("PULSARION_DEVICE"); }
    device_variable(const device_variable&) = delete;
    device_variable& operator=(const device_variable&) = delete;
};

TEST(CommandLine, ABadDeviceStopsBeforeThePortOrTheConsole) {
    struct device_case {
        std::vector<std::string> args;
        const char* variable; // nullptr: not set
    };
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
    sim::scratch_directory dir; // no zor.cfg
    const command_run plain = run_command(player::player_command, {"player"});
    struct device_case {
        std::vector<std::string> args;
        const char* variable;
    };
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

} // namespace
