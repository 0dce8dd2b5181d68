// The test runner against the shell and a few standard tools.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

runner::result shell(const std::string& script, const std::string& input = "") {
    return runner::run({.argv = {"sh", "-c", script}, .input = input});
}

TEST(program_runner, InputOutputErrorAndStatusApart) {
    runner::result r = shell("cat; echo gone >&2; exit 3", "two\nlines\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "two\nlines\n");
    EXPECT_EQ(r.err, "gone\n");
}

TEST(program_runner, InputLargerThanAPipeHoldsArrivesWhole) {
    std::string input;
    for (int i = 0; input.size() < (1u << 20); ++i) {
        input += std::to_string(i) + "\n";
    }
    runner::result r = runner::run({.argv = {"cat"}, .input = input});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == input) << r.out.size() << " of " << input.size() << " bytes";
}

TEST(program_runner, InputLeftUnreadCostsNothing) {
    runner::result r = shell("exit 0", std::string(1u << 20, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(program_runner, ThePatienceEndsAProgramThatNeitherEndsNorReads) {
    for (std::string input : {std::string(), std::string(1u << 20, 'x')}) {
        SCOPED_TRACE(input.size());
        runner::result r =
            runner::run({.argv = {"sleep", "600"}, .input = input, .patience = 50ms});
        EXPECT_EQ(r.status, -1);
    }
}

TEST(program_runner, ASignalIsNoExit) {
    runner::result r = shell("echo first; kill -KILL $$");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "first\n");
}

TEST(program_runner, TheProgramFindsSigpipeAsUsual) {
    // yes ends quietly by the signal when head has gone, not by a write error.
    runner::result r = shell("yes | head -n 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "");
}

TEST(program_runner, RunsInItsDirectory) {
    char pattern[] = "/tmp/program_runner.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = fs::canonical(pattern);
    runner::result r = runner::run({.argv = {"pwd", "-P"}, .dir = dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.string() + "\n");
    fs::remove_all(dir);
    EXPECT_EQ(runner::run({.argv = {"pwd"}, .dir = dir}).status, 126);
}

TEST(program_runner, TheEnvironmentLeftOutReplacedAndAdded) {
    setenv("RUNNER_TEST_DROP_ME", "1", 1);
    setenv("RUNNER_TEST_KEEP", "old", 1);
    runner::result r = runner::run({.argv = {"env"},
                                    .env = {"RUNNER_TEST_KEEP=new", "RUNNER_TEST_ADDED="},
                                    .unset = {"RUNNER_TEST_DROP"}});
    unsetenv("RUNNER_TEST_DROP_ME");
    unsetenv("RUNNER_TEST_KEEP");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("RUNNER_TEST_DROP"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RUNNER_TEST_KEEP=old"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nRUNNER_TEST_KEEP=new\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nRUNNER_TEST_ADDED=\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PATH="), std::string::npos) << r.out;
}

TEST(program_runner, AProgramWithoutASlashIsLookedUpOnTheGivenPath) {
    char pattern[] = "/tmp/program_runner.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    fs::path script = dir / "runner-test-hello";
    std::ofstream(script) << "#!/bin/sh\necho hello from \"$0\"\n";
    fs::permissions(script, fs::perms::owner_all);
    runner::result found =
        runner::run({.argv = {"runner-test-hello"}, .env = {"PATH=" + dir.string()}});
    runner::result by_path = runner::run({.argv = {script.string()}});
    runner::result missing = runner::run({.argv = {"runner-test-hello"}});
    fs::remove_all(dir);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "hello from " + script.string() + "\n");
    EXPECT_EQ(by_path.out, found.out);
    EXPECT_EQ(missing.status, 127);
}

TEST(program_runner, NothingToRunRunsNothing) {
    runner::result r = runner::run({});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
}

TEST(program_runner, LinesOfOutputKeepTheirNewlines) {
    struct row {
        const char* text;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"", {}},
        {"one\ntwo\n", {"one\n", "two\n"}},
        {"one\nunfinished", {"one\n", "unfinished"}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(runner::lines_of(r.text), r.lines) << r.text;
    }
}

} // namespace
