// For tests that run a real program: in a working directory, with its input
// on a pipe and its environment adjusted, its standard output and standard
// error collected, and killed when it runs past its patience.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace runner {

// Each member has a default, so that an initializer names only what it sets.
struct command {
    std::vector<std::string> argv = {};  // argv[0]: a path, or a name looked up on PATH
    std::string input = {};              // all of standard input, on a pipe
    std::filesystem::path dir = ".";     // the working directory
    std::vector<std::string> env = {};   // NAME=VALUE, in place of this process's NAME
    std::vector<std::string> unset = {}; // this process's variables starting so are left out
    std::chrono::milliseconds patience = std::chrono::seconds(60); // then it is killed
};

struct result {
    int status = -1; // the exit status; -1 when it did not exit (killed, or never started)
    std::string out;
    std::string err;
};

// Runs the command and waits for it. The program finds SIGPIPE as usual;
// this process ignores it from the first run on, so that input a program
// leaves unread costs nothing.
result run(const command& c);

// For a test that starts a program in a way of its own (in a terminal, with
// more descriptors): this process's environment without the variables that
// c.unset leaves out or c.env gives anew, then those of c.env.
std::vector<std::string> environment(const command& c);

// The null-ended array of pointers to the words that execve takes.
std::vector<char*> pointers(std::vector<std::string>& words);

// The lines of a program's output, each with its newline (the last may lack it).
std::vector<std::string> lines_of(const std::string& text);

} // namespace runner
