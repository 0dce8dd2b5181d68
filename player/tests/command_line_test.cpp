#include "configurator.h"
#include "player.h"
#include "sim_platform.h"
#include "sim_testing.h"

#include <gtest/gtest.h>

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

} // namespace
