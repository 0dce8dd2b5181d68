// For tests of the real programs: a run in a directory of its own, with
// input on a pipe and extra environment variables (a stand-in library), and
// the simulator's trace of the same run.
#pragma once

#include "program_runner.h"
#include "test_files.h"
#include "trace_oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace real_run {

namespace fs = std::filesystem;

inline const std::string BIN = PULSARION_BIN_DIR;

using run_output = runner::result;

// Runs program in dir with input on a pipe as its standard input and the
// extra environment variables; the stand-in libraries' settings of this
// process stay behind.
inline run_output run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const fs::path& dir,
                              const std::vector<std::string>& extra_env = {}) {
    fs::create_directories(dir);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runner::run({.argv = argv,
                        .input = input,
                        .dir = dir,
                        .env = extra_env,
                        .unset = {"FAKE_"},
                        .patience = std::chrono::seconds(30)});
}

using runner::lines_of;

inline bool has_program(const std::string& name) {
    return access((BIN + "/" + name).c_str(), X_OK) == 0;
}

// The writes of the simulator's trace in the file name.
inline std::vector<oracle::port_write> read_trace(const fs::path& name) {
    return oracle::writes_of(test_files::read_file(name));
}

struct program_run {
    const char* program;
    const char* input;
};

// Runs a program for real and on the simulator, each in a directory of its own.
struct program_fixture : ::testing::Test {
    test_files::scratch_directory scratch;

    void SetUp() override {
        if (!has_program("player") || !has_program("pulsarion-sim")) {
            GTEST_FAIL() << "the programs are not built in " << BIN;
        }
    }
    // The same run on the simulated platform, in a directory of its own.
    run_output simulated(const program_run& run, const char* config = nullptr,
                         const std::vector<std::string>& args = {}) {
        fs::path dir = scratch.path() / "sim";
        if (config != nullptr) {
            fs::create_directories(dir);
            test_files::write_file(dir / "zor.cfg", config);
        }
        std::vector<std::string> all{run.program};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(BIN + "/pulsarion-sim", all, run.input, dir);
    }
    run_output real(const program_run& run, const char* config = nullptr,
                    const std::vector<std::string>& env = {},
                    const std::vector<std::string>& args = {}) {
        fs::path dir = scratch.path() / "real";
        if (config != nullptr) {
            fs::create_directories(dir);
            test_files::write_file(dir / "zor.cfg", config);
        }
        return run_program(BIN + "/" + run.program, args, run.input, dir, env);
    }
};

} // namespace real_run
