// The real configurator's exit status, its console and its file.
#include "dialogue.h"
#include "program_runner.h"
#include "test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace dialogue;

// The real program with piped input, in the test's directory (what the real
// port has to say goes to standard error).
runner::result run_real(const std::string& input) {
    return runner::run({.argv = {PULSARION_BIN_DIR "/configurator"}, .input = input});
}

TEST(configurator_run, RealProgramsExitStatus) {
    test_files::scratch_directory dir;
    std::string input = "\n\n\n" + yes_at(0x378, 4) + "\n" + yes_at(0x378, 3);
    runner::result written = run_real(input);
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(test_files::read_file("zor.cfg"), COMMENTS + "888\n4\n888\n2\n");
    EXPECT_EQ(written.out, PAGES + probe_text(6) + NEW_WIRE + probe_text(7) + LEFT_FIRST + CREATED);

    fs::remove("zor.cfg");
    runner::result none_found = run_real("");
    EXPECT_EQ(none_found.status, 0);
    EXPECT_FALSE(fs::exists("zor.cfg"));
    EXPECT_EQ(none_found.out, PAGES + no_line_text());

    fs::create_directory("zor.cfg");
    runner::result not_written = run_real(input);
    EXPECT_EQ(not_written.status, 1);
    EXPECT_NE(not_written.out.find(NOT_WRITTEN), std::string::npos);
}

} // namespace
