// pulsarion-import run as a user runs it: the session it writes, the report on
// standard error, and its exit status.
#include "program_runner.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string IMPORT = std::string(PULSARION_BIN_DIR) + "/pulsarion-import";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class import_program : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pulsarion-import-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    runner::result import(std::vector<std::string> args) {
        args.insert(args.begin(), IMPORT);
        return runner::run({.argv = args, .dir = dir});
    }
    fs::path dir;
};

constexpr const char* SMALL = "-SE\n"
                              "alpha: 200+10/20 mix/80\n"
                              "theta: 150+6/30 pink/10\n"
                              "NOW alpha\n"
                              "+00:05 theta\n"
                              "+00:10 alpha\n";

TEST_F(import_program, writes_the_session_beside_the_file_and_reports_line_by_line) {
    write_text(dir / "small.sbg", SMALL);
    const runner::result r = import({"small.sbg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "small.sbg:1: -E: the session ends at its last time line, 0:10:00\n"
                     "small.sbg:2: mix/80 plays a music file: left out\n"
                     "small.sbg:4: 0:00:00 to 0:05:00: strobe 10 Hz, binaural, carrier 200 Hz, "
                     "volume 20 %\n"
                     "small.sbg:5: 0:05:00 to 0:10:00: strobe 6 Hz, binaural, carrier 150 Hz, "
                     "volume 30 %, pink noise 10 %\n");
    EXPECT_EQ(read_text(dir / "small.session"), "# Imported from small.sbg by pulsarion-import.\n"
                                                "timing exact\n"
                                                "sound binaural\n"
                                                "carrier 200\n"
                                                "volume 20\n"
                                                "strobe 10 300 S\n"
                                                "noise pink 10\n"
                                                "carrier 150\n"
                                                "volume 30\n"
                                                "strobe 6 300 S\n");
}

TEST_F(import_program, takes_its_output_style_and_timing) {
    write_text(dir / "small.sbg", SMALL);
    fs::create_directories(dir / "out");
    // clang-format off
    const std::vector<std::string> command_lines[] = {
        {"small.sbg", "-o", "out/a.session", "--style", "A", "--timing", "classic"},
        {"--output=out/a.session", "--style=a", "--timing=classic", "small.sbg"},
    };
    // clang-format on
    for (const auto& args : command_lines) {
        fs::remove(dir / "out" / "a.session");
        const runner::result r = import(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string session = read_text(dir / "out" / "a.session");
        EXPECT_NE(session.find("timing classic\n"), std::string::npos) << session;
        EXPECT_NE(session.find("strobe 10 300 A\n"), std::string::npos) << session;
        EXPECT_FALSE(fs::exists(dir / "small.session"));
    }
}

TEST_F(import_program, exits_2_and_writes_nothing_without_a_schedule) {
    write_text(dir / "empty.sbg", "# only a comment\nalpha: 200+10/20\n");
    // clang-format off
    struct row { std::vector<std::string> args; const char* said; };
    const row rows[] = {
        {{"missing.sbg"},                  "pulsarion-import: 'missing.sbg': cannot open it: No such file or directory\n"},
        {{"empty.sbg"},                    "empty.sbg: no time line names a tone-set: there is no schedule\n"},
        {{"empty.sbg", "-o", "x/y.session"}, "there is no schedule\n"},
        {{},                               "pulsarion-import: no FILE to import\n"},
        {{"empty.sbg", "--style", "X"},    "pulsarion-import: --style is A or S, not 'X'\n"},
        {{"empty.sbg", "--timing", "fast"},"pulsarion-import: --timing is exact or classic, not 'fast'\n"},
        {{"a.sbg", "b.sbg"},               "pulsarion-import: unexpected argument 'b.sbg'\n"},
        {{"a.sbg", "--loud"},              "pulsarion-import: unknown option '--loud'\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        const runner::result result = import(r.args);
        EXPECT_EQ(result.status, 2) << r.said;
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir / "empty.session"));
}

TEST_F(import_program, a_session_it_cannot_write_is_said_and_nothing_is_left) {
    write_text(dir / "small.sbg", SMALL);
    const runner::result r = import({"small.sbg", "-o", "no/such/dir/a.session"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("pulsarion-import: 'no/such/dir/a.session': cannot write it: "),
              std::string::npos)
        << r.err;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1U); // small.sbg alone
}

TEST_F(import_program, help_and_version_answer_on_standard_output) {
    const runner::result help = import({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: pulsarion-import FILE [OPTION]...\n")) << help.out;
    EXPECT_NE(help.out.find("  --output OUT"), std::string::npos);
    const runner::result version = import({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("pulsarion-import (Pulsarion) ")) << version.out;
}

} // namespace
