// Running the installed and packaged programs and the Debian tools from tests.
#pragma once

#include "program_runner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace packaging {

// The source tree, which the installed and packaged files are held against.
inline const std::filesystem::path SOURCE = PULSARION_SOURCE_DIR;

using command_result = runner::result;

// Runs args (args[0] found on PATH unless it holds a slash) in dir, with input
// on a pipe as its standard input and extra_env added to the environment (in
// place of a variable of the same name).
command_result run_command(const std::vector<std::string>& args, const std::string& input = "",
                           const std::filesystem::path& dir = ".",
                           const std::vector<std::string>& extra_env = {});

std::string read_file(const std::filesystem::path& path);

// A fresh, empty directory under the build tree's test area.
std::filesystem::path fresh_directory(const std::string& name);

// Text with every run of white space made one blank, and none at the ends.
std::string squeezed(const std::string& text);

// The photosensitivity warning as the README gives it, squeezed.
std::string readme_warning();

// The build tree's simulator run on the player with input: the console bytes
// every player gives for it.
std::string simulated_player_output(const std::string& input);

} // namespace packaging
