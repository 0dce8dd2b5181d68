// For tests of the real programs: a run in a directory of its own, with
// input on a pipe and extra environment variables (a stand-in library), and
// the simulator's trace of the same run.
#pragma once

#include "sim_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; run_program copies the inherited environment from
// it.
extern char** environ;

namespace real_run {

namespace fs = std::filesystem;

inline const std::string BIN = PULSARION_BIN_DIR;

struct run_output {
    int status = -1; // the exit status; -1 when the program did not exit
    std::string out;
    std::string err;
};

// Runs program in dir with input on a pipe as its standard input and the
// extra environment variables.
inline run_output run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const fs::path& dir,
                              const std::vector<std::string>& extra_env = {}) {
    fs::create_directories(dir);
    // The output files lie beside dir, not in it, so the run's own directory holds nothing the
    // test harness made.
    fs::path out_name = dir.string() + ".out";
    fs::path err_name = dir.string() + ".err";
    std::vector<std::string> arg_text{program};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    // These pointers lead into arg_text, which must not grow or change once they are taken; envp
    // depends on env_text in the same way.
    std::vector<char*> argv;
    for (std::string& a : arg_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited FAKE_ variables are dropped, so a run sees only those that its own extra_env
        // gives it.
        if (!std::string_view(*e).starts_with("FAKE_")) {
            env_text.emplace_back(*e);
        }
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int in[2];
    if (pipe(in) != 0) {
        return {};
    }
    // Both arrays are complete before the fork, so that the child has nothing to allocate before
    // execve.
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so that a relative name still counts from the parent's directory.
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir(dir.c_str()) != 0 || out < 0 || err < 0) {
            // 126 tells of a failed set-up and 127 of a failed execve. _exit leaves alone the exit
            // handlers and stdio buffers that the fork copied from the test.
            _exit(126);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(in[0]);
        // While the child held this write end, its own standard input could never reach its end.
        close(in[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    // A program that exits without reading its input then makes the write fail, where the signal
    // would end the whole test process.
    std::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    run_output result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 2 ms, as waitpid gives 0 while the program still runs. After 30 s the program is
    // killed and reaped, and its status becomes -1, since a killed program did not exit.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = sim::read_file(out_name);
    result.err = sim::read_file(err_name);
    return result;
}

// Each line keeps its newline, and a last line without one counts too: "a\n\nb" gives "a\n", "\n"
// and "b". Empty text gives no lines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

inline bool has_program(const std::string& name) {
    return access((BIN + "/" + name).c_str(), X_OK) == 0;
}

struct trace_write {
    unsigned port;
    unsigned value;
};

// Keeps the port and value of each line that holds a decimal number and two hexadecimal ones, in
// file order, and skips other lines. "1200 378 ff" gives port 0x378 and value 0xff; the leading
// number is read only to match the form.
inline std::vector<trace_write> read_trace(const fs::path& name) {
    std::vector<trace_write> writes;
    for (const std::string& line : lines_of(sim::read_file(name))) {
        unsigned long long at = 0;
        trace_write w{};
        if (std::sscanf(line.c_str(), "%llu %x %x", &at, &w.port, &w.value) == 3) {
            writes.push_back(w);
        }
    }
    return writes;
}

// digits is a least width, not a limit: hex(5, 2) gives "0x05" and hex(0x378, 2) gives "0x378".
inline std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

struct program_run {
    const char* program;
    const char* input;
};

// Runs a program for real and on the simulator, each in a directory of its own.
struct program_fixture : ::testing::Test {
    sim::scratch_directory scratch;

    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so missing
        // programs fail the test, not skip it.
        if (!has_program("player") || !has_program("pulsarion-sim")) {
            GTEST_FAIL() << "the programs are not built in " << BIN;
        }
    }
    // The same run on the simulated platform, in a directory of its own.
    run_output simulated(const program_run& run, const char* config = nullptr,
                         const std::vector<std::string>& args = {}) {
        fs::path dir = scratch.path() / "sim";
        // The directory must exist before the configuration is written, and run_program would
        // create it only later. A null config writes no file.
        if (config != nullptr) {
            fs::create_directories(dir);
            sim::write_file(dir / "zor.cfg", config);
        }
        // The simulator takes the program's name as its first argument, then the program's own.
        std::vector<std::string> all{run.program};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(BIN + "/pulsarion-sim", all, run.input, dir);
    }
    // Here env comes before args, while simulated takes args in that place; both are lists of
    // strings, so a mix-up still compiles.
    run_output real(const program_run& run, const char* config = nullptr,
                    const std::vector<std::string>& env = {},
                    const std::vector<std::string>& args = {}) {
        fs::path dir = scratch.path() / "real";
        if (config != nullptr) {
            fs::create_directories(dir);
            sim::write_file(dir / "zor.cfg", config);
        }
        return run_program(BIN + "/" + run.program, args, run.input, dir, env);
    }
};

} // namespace real_run
