// Session files given to the simulator and to the real player: refused with
// the line at fault, run, and checked.
#include "program_runner.h"
#include "session_run.h"
#include "test_files.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// A program of build/bin run in the current directory, with no input.
runner::result run_program(std::vector<std::string> argv) {
    argv[0] = PULSARION_BIN_DIR "/" + argv[0];
    return runner::run({.argv = argv});
}

// The library's sessions: at least five, each beginning with comments that
// say what it is for and what its figures rest on, each checked clean by
// --check and run by the player, and each listed in the README.
TEST(SessionPrograms, TheLibrarysSessionsCheckCleanAndRun) {
    std::vector<std::filesystem::path> library;
    for (const auto& e : std::filesystem::directory_iterator(LIBRARY_DIR)) {
        if (e.path().extension() == ".session") {
            library.push_back(e.path());
        }
    }
    EXPECT_GE(library.size(), 5u);
    const std::string readme = test_files::read_file(README);
    for (const std::filesystem::path& path : library) {
        const std::string name = path.filename().string();
        const std::string text = test_files::read_file(path);
        EXPECT_TRUE(text.starts_with("# ")) << name;
        const std::size_t first_statement = text.find("\ntitle ");
        ASSERT_NE(first_statement, std::string::npos) << name;
        const std::string head = text.substr(0, first_statement);
        EXPECT_NE(head.find("What it is for:"), std::string::npos) << name;
        EXPECT_NE(head.find("What its figures rest on:"), std::string::npos) << name;
        runner::result checked = run_program({"player", "--check", path.string()});
        EXPECT_EQ(checked.status, 0) << name << ": " << checked.err;
        EXPECT_EQ(checked.err, "") << name;
        EXPECT_NE(checked.out.find("real length: "), std::string::npos) << name;
        // Its first seconds, in the simulator.
        runner::result ran = run_program({"pulsarion-sim", "--length", "3", "player", "--session",
                                          path.string(), "--countdown", "0"});
        EXPECT_EQ(ran.status, 0) << name << ": " << ran.err;
        EXPECT_NE(readme.find("library/" + name), std::string::npos)
            << name << " is not in the README";
    }
}

TEST(SessionPrograms, TheSimulatorAndThePlayerTakeSessionFiles) {
    test_files::scratch_directory dir;
    test_files::write_file("good.session", "title Good\nslip 10 8 1 A\nstrobe 4 0.5 S\n");
    test_files::write_file("bad.session", "title Good\nstrobe 10 1 Q\n");
    const std::string bad_error =
        "bad.session:2: style 'Q' is none of alternating, simultaneous, A and S\n";

    runner::result refused = run_program({"pulsarion-sim", "player", "--session", "bad.session",
                                          "--countdown", "0", "--trace", "t.txt"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(test_files::read_file("t.txt"), "");
    EXPECT_EQ(refused.err, bad_error);

    runner::result simulated = run_program({"pulsarion-sim", "player", "--session", "good.session",
                                            "--countdown", "0", "--trace", "t.txt"});
    EXPECT_EQ(simulated.status, 0);
    const command_result in_process =
        run_player({"player", "--session", "good.session", "--countdown", "0"});
    std::string trace;
    for (const sim::port_record& w : in_process.writes) {
        char line[48];
        std::snprintf(line, sizeof line, "%llu 0x%04x 0x%02x\n",
                      static_cast<unsigned long long>(w.at_us), w.port, w.value);
        trace += line;
    }
    EXPECT_EQ(test_files::read_file("t.txt"), trace);
    EXPECT_EQ(simulated.out, in_process.console);

    // The real player checks without touching the port.
    runner::result checked = run_program({"player", "--check", "good.session"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_TRUE(checked.out.starts_with("title: Good\nsteps: 2\n"));
    EXPECT_EQ(checked.err, "");
    runner::result refused_for_real = run_program({"player", "--session", "bad.session"});
    EXPECT_EQ(refused_for_real.status, 2);
    EXPECT_EQ(refused_for_real.out, "");
    EXPECT_EQ(refused_for_real.err, bad_error);
}

// --plan: the report's lines as figures and the runs as --check plans them,
// as JSON; a bad file as --check refuses it.
TEST(SessionPrograms, ThePlanIsTheReportAndTheRunsAsJson) {
    test_files::scratch_directory dir;
    test_files::write_file("good.session", "title Good\nslip 10 9.8 1 A\nrest 2\nramp 6 4 5 S\n");
    test_files::write_file("bad.session", "strobe 10 1 Q\n");
    const runner::result checked = run_program({"player", "--check", "good.session"});
    const runner::result planned = run_program({"player", "--plan", "good.session"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    const nlohmann::json plan = nlohmann::json::parse(planned.out);
    EXPECT_EQ(plan["report"], checked.out);
    std::string lines;
    for (const auto& figure : plan["figures"]) {
        lines += figure[0].get<std::string>() + ": " + figure[1].get<std::string>() + "\n";
    }
    EXPECT_EQ(lines, checked.out);
    const nlohmann::json& runs = plan["chart"]["runs"];
    ASSERT_EQ(runs.size(), 4u); // three of the slip and the ramp; the rest is a gap
    EXPECT_EQ(runs[0]["style"], "A");
    EXPECT_EQ(runs[3]["ramp"], true);
    EXPECT_EQ(runs[3]["line"], 4);
    EXPECT_EQ(runs[3]["start_ms"].get<std::uint64_t>(),
              runs[2]["start_ms"].get<std::uint64_t>() + runs[2]["length_ms"].get<std::uint64_t>() +
                  2000);
    EXPECT_EQ(plan["chart"]["steps"].size(), 3u);
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"player", "--plan", "bad.session"},
          {"player", "--plan", "good.session", "--session", "good.session"},
          {"player", "--plan", "good.session", "--check", "good.session"},
          {"player", "--plan", "good.session", "--sound", "binaural"}}) {
        const runner::result run = run_program(refused);
        EXPECT_EQ(run.status, 2) << refused.back();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
}

} // namespace
