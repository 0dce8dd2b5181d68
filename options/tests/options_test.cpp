/*
 * Runs the options reader on whole command lines and compares the options or the message it gives,
 * then checks the usage text and the program's name. The tables of good and bad lines go through
 * read, which copies the results out as strings. The test of last_value calls read_options itself,
 * because its views need the argument strings to stay alive.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first two rows fit before the help column, with and without a value name; the third is 30
// characters with its dashes and value, and so forces the line break.
constexpr option_row ROWS[] = {
    {"help", nullptr, "show this help"},
    {"device", "DEVICE", "where the LEDs are"},
    {"a-rather-long-option", "VALUE", "its help goes on the next line"},
};

struct reading {
    bool ok;
    std::vector<std::pair<std::string, std::string>> given;
    std::string problem;
};

// Takes args by value, since read_options wants pointers to writable characters and data() of a
// const string gives none.
reading read(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    std::vector<given_option> given;
    reading r;
    r.ok = read_options(argv, ROWS, given, r.problem);
    for (const given_option& g : given) {
        // Copied into strings here because the view points into args, which is gone once read
        // returns.
        r.given.emplace_back(g.row->name, std::string(g.value));
    }
    return r;
}

TEST(Options, GoodCommandLines) {
    using given = std::vector<std::pair<std::string, std::string>>;
    struct row {
        std::vector<std::string> args;
        given expected;
    };
    const row rows[] = {
        {{}, {}},
        {{"--help"}, {{"help", ""}}},
        {{"--device", "gpio:0:1"}, {{"device", "gpio:0:1"}}},
        {{"--device=parport"}, {{"device", "parport"}}},
        {{"--device="}, {{"device", ""}}},
        {{"--device", "--help"}, {{"device", "--help"}}}, // a value may look like an option
        {{"--device", "a", "--device", "b"}, {{"device", "a"}, {"device", "b"}}},
    };
    for (const row& r : rows) {
        reading got = read(r.args);
        EXPECT_TRUE(got.ok) << got.problem;
        EXPECT_EQ(got.given, r.expected);
    }
}

TEST(Options, BadCommandLines) {
    // The messages are compared whole. "--dev" shows that a prefix of a name does not match, and
    // the last row that an argument after --help is still checked.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--colour"}, "unknown option '--colour'"},
        {{"--dev"}, "unknown option '--dev'"},
        {{"-h"}, "unexpected argument '-h'"},
        {{"--"}, "unexpected argument '--'"},
        {{"zor.cfg"}, "unexpected argument 'zor.cfg'"},
        {{"--device"}, "--device needs a value (DEVICE)"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--help", "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& [args, problem] : rows) {
        reading got = read(args);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.problem, problem);
    }
}

TEST(Options, TheLastValueGivenCounts) {
    std::vector<std::string> args = {"--device", "a", "--help", "--device=b"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    std::vector<given_option> given;
    std::string problem;
    // Asserted, since the checks below mean nothing if the reading stopped early.
    ASSERT_TRUE(read_options(argv, ROWS, given, problem));
    EXPECT_EQ(last_value(given, "device"), "b");
    // Given without a value is an empty view; the option below, not given at all, is nullopt.
    EXPECT_EQ(last_value(given, "help"), "");
    EXPECT_EQ(last_value(given, "a-rather-long-option"), std::nullopt);
}

TEST(Options, UsageListsEveryOption) {
    // The help begins at column 24 here, so a change of HELP_COLUMN must be made in this text too.
    EXPECT_EQ(usage_text("player", ROWS, "more\n"),
              "usage: player [OPTION]...\n"
              "  --help                show this help\n"
              "  --device DEVICE       where the LEDs are\n"
              "  --a-rather-long-option VALUE\n"
              "                        its help goes on the next line\n"
              "more\n");
}

// The fallback "x" stands where it must not be used; the last three rows have no usable name and
// must give it.
TEST(Options, ProgramName) {
    EXPECT_EQ(program_name("/usr/bin/pulsarion-player", "player"), "pulsarion-player");
    EXPECT_EQ(program_name("build/bin/player", "x"), "player");
    EXPECT_EQ(program_name("configurator", "x"), "configurator");
    EXPECT_EQ(program_name("", "player"), "player");
    EXPECT_EQ(program_name(nullptr, "player"), "player");
    EXPECT_EQ(program_name("dir/", "player"), "player");
}

} // namespace
