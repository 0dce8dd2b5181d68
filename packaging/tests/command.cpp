/*
 * Helpers the packaging tests share: they run programs, load files, prepare work directories and
 * reduce text for comparison. The README's warning passes through read_file and squeezed, so it
 * can be looked for in text wrapped at other places. The simulator's output is gathered in a
 * directory of its own, which is removed afterwards.
 */
#include "command.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace packaging {

namespace fs = std::filesystem;

command_result run_command(const std::vector<std::string>& args, const std::string& input,
                           const fs::path& dir, const std::vector<std::string>& extra_env) {
    // A program that hangs is killed rather than left to hold up the run.
    return runner::run({.argv = args,
                        .input = input,
                        .dir = dir,
                        .env = extra_env,
                        .patience = std::chrono::minutes(5)});
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

fs::path fresh_directory(const std::string& name) {
    fs::path dir = fs::path(PACKAGING_TEST_DIR) / "work" / name;
    // Clears what an earlier run left; a directory that does not exist yet is no error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string squeezed(const std::string& text) {
    std::string result;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank) {
            result += c;
        } else if (!result.empty() && result.back() != ' ') {
            // Only the first blank of a run is added, and none at the start: " a \n b " has become
            // "a b " when the loop ends, and the last blank is dropped below.
            result += ' ';
        }
    }
    if (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

std::string readme_warning() {
    std::istringstream readme(read_file(fs::path(PULSARION_SOURCE_DIR) / "README.md"));
    const std::string start = "> **Warning: photosensitivity.**";
    std::string line;
    std::string warning;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line.starts_with(start)) {
            inside = true;
            line = line.substr(start.size());
        } else if (inside && line.starts_with("> ")) {
            line = line.substr(2);
        } else if (inside) {
            // The first line without "> " ends the warning, and so does a bare ">".
            break;
        } else {
            continue;
        }
        warning += line + "\n";
    }
    return squeezed(warning);
}

std::string simulated_player_output(const std::string& input) {
    fs::path dir = fresh_directory("simulated-" + std::to_string(getpid()));
    command_result run =
        run_command({std::string(PULSARION_BIN_DIR) + "/pulsarion-sim", "player"}, input, dir);
    fs::remove_all(dir);
    return run.out;
}

} // namespace packaging
