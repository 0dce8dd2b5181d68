// For the session tests: the player run from its command line on the
// simulated platform, with what it printed, wrote to the port and said on its
// standard streams.
#pragma once

#include "menu.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"
#include "test_files.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// A run of the player's command line, and what it said on its standard streams.
struct command_result : sim::run_result {
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the player with args (its name first) and input lines, in the current
// directory.
inline command_result run_player(std::vector<std::string> args, const std::string& input = "",
                                 std::vector<sim::key_press> keys = {}) {
    player::pair = DEFAULT_PAIR;
    // Standard output and error go to files for the length of the run.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    int out_file = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_file = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_file, STDOUT_FILENO);
    dup2(err_file, STDERR_FILENO);
    sim::run_result run =
        sim::run_command(player::player_command, std::move(args), input, std::move(keys));
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    for (int fd : {saved_out, saved_err, out_file, err_file}) {
        close(fd);
    }
    return {std::move(run), test_files::read_file("stdout.txt"),
            test_files::read_file("stderr.txt")};
}
