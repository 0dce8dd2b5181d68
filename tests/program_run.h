// Runs a program of the system as a user would: in a directory of its own,
// with its input on a pipe or typed into a pseudo-terminal, and collects what
// it writes to standard output, to standard error and to descriptor 3 (where
// the tests send the simulator's trace and the fake port library's log).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace contract {

// One step of typing into a terminal: once the screen shows wait_for (after
// what earlier steps waited for; empty: at once), type text.
struct typing_step {
    std::string wait_for;
    std::string text;
};

struct run_setup {
    std::vector<std::string> argv;   // argv[0] is the program's path
    std::vector<std::string> env;    // added to this environment
    std::filesystem::path dir;       // the working directory
    std::string input;               // on a pipe: all of standard input
    bool terminal = false;           // standard input and output a pseudo-terminal
    std::vector<typing_step> typing; // in a terminal: what is typed, and when
    bool as_nobody = false;          // run as the user nobody (when run as root)
    long file_size_limit = -1;       // a file-size limit, standing for a full disk
};

struct run_output {
    int status = -1;         // exit status; 128 + signal; -1 when it had to be stopped
    std::string out;         // standard output, or the terminal's screen
    std::string err;         // standard error
    std::string side;        // descriptor 3
    bool typed_all = true;   // every typing step found what it waited for
    bool left_cooked = true; // the terminal was left in its usual (line) mode
};

// Runs the program; one that neither ends nor writes for a long while is stopped.
run_output run_program(const run_setup& setup);

// The terminal shows "\n" as "\r\n".
std::string on_screen(const std::string& text);

// True when the tests run as root, so that nobody can stand for a plain user.
bool can_drop_privileges();

} // namespace contract
