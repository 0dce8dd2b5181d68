/*
 * Checks how the simulator's command line is parsed: which words the simulator takes, which go on
 * to the program, and the exact message for a line it refuses. The command-line tables pass each
 * row's words to read, which turns them into argv-style pointers, calls sim::read_sim_command with
 * two stub programs and returns success, command and problem together. Seconds and key codes are
 * tested directly through their own parsers, and the help text as one string. The words live in a
 * static vector shared by all calls of read, so a result has to be checked before the next call.
 */
#include "command_line.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The stubs are not called here: the tests tell the chosen program by its name in the table.
int first_program(int, char**) { return 10; }
int second_program(int, char**) { return 20; }

// The expected messages and the usage text spell out these names in this order, so a change here
// has to be made there too.
constexpr sim::program_entry PROGRAMS[] = {
    {"player", first_program},
    {"configurator", second_program},
};

struct read_result {
    bool ok;
    sim::sim_command command;
    std::string problem;
};

read_result read(std::vector<std::string> words) {
    static std::vector<std::string> keep; // program_args point into it
    // Replaces the words of the previous call, which ends the life of what an earlier result's
    // program_args point to.
    keep = std::move(words);
    std::vector<char*> args;
    // By reference: a pointer into a copy of the word would dangle as soon as the loop moved on.
    for (std::string& w : keep) {
        args.push_back(w.data());
    }
    // Value-initialised, so ok and the command start from defined values even when the parser
    // stops early.
    read_result r{};
    r.ok = sim::read_sim_command(args, PROGRAMS, r.command, r.problem);
    return r;
}

// Copies the pointed-to characters into strings, so that a comparison is by content and not by
// address.
std::vector<std::string> program_args(const sim::sim_command& command) {
    return {command.program_args.begin(), command.program_args.end()};
}

TEST(SimCommandLine, Accepted) {
    struct row {
        std::vector<std::string> words;
        const char* program;
        const char* trace;
        std::vector<sim::key_press> keys;
        std::vector<std::string> program_args;
    };
    // Keys are expected in command-line order, not by time: 12.5 s stays before 0 s, since
    // sim::start does the sorting later. Times are in microseconds, so 12.5=27 gives 12'500'000,
    // and esc gives code 27.
    const row rows[] = {
        {{"player"}, "player", nullptr, {}, {"player"}},
        {{"configurator"}, "configurator", nullptr, {}, {"configurator"}},
        {{"--trace", "t.txt", "player"}, "player", "t.txt", {}, {"player"}},
        {{"player", "--trace", "t.txt"}, "player", "t.txt", {}, {"player"}},
        {{"player", "--key", "12.5=27", "--key", "0=esc", "--key", "1=255"},
         "player",
         nullptr,
         {{12'500'000, 27}, {0, 27}, {1'000'000, 255}},
         {"player"}},
        // Options that are not the simulator's go to the program, in order.
        {{"player", "--version", "--key", "2=49", "--help", "x"},
         "player",
         nullptr,
         {{2'000'000, 49}},
         {"player", "--version", "--help", "x"}},
        // A second program name is the program's argument.
        {{"player", "configurator"}, "player", nullptr, {}, {"player", "configurator"}},
        {{"--echo", "configurator", "--echo"}, "configurator", nullptr, {}, {"configurator"}},
        // The value of --trace is taken whatever it looks like.
        {{"--trace", "--key", "player"}, "player", "--key", {}, {"player"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        // read takes its words by value, so r.words stays whole for the --echo check further down.
        read_result got = read(r.words);
        ASSERT_TRUE(got.ok) << got.problem;
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(got.command.program, nullptr);
        EXPECT_STREQ(got.command.program->name, r.program);
        if (r.trace == nullptr) {
            EXPECT_EQ(got.command.trace_name, nullptr);
        } else {
            EXPECT_STREQ(got.command.trace_name, r.trace);
        }
        // Fatal too: the loop indexes both lists by the row's size.
        ASSERT_EQ(got.command.keys.size(), r.keys.size());
        for (std::size_t i = 0; i < r.keys.size(); ++i) {
            EXPECT_EQ(got.command.keys[i].at_us, r.keys[i].at_us) << i;
            EXPECT_EQ(got.command.keys[i].code, r.keys[i].code) << i;
        }
        EXPECT_EQ(program_args(got.command), r.program_args);
        // The expected flag comes from the row itself: --echo anywhere among its words, before or
        // after the program, once or twice.
        EXPECT_EQ(got.command.echo,
                  std::find(r.words.begin(), r.words.end(), "--echo") != r.words.end());
        // No row gives --progress-fd, so the descriptor has to keep the value that stands for
        // none.
        EXPECT_EQ(got.command.progress_fd, -1);
    }
    // The rows have no column for a descriptor, so it is checked apart. Its value 4 is consumed
    // with it, while --session and its value reach the program untouched.
    read_result told = read({"player", "--progress-fd", "4", "--session", "s"});
    ASSERT_TRUE(told.ok) << told.problem;
    EXPECT_EQ(told.command.progress_fd, 4);
    EXPECT_EQ(program_args(told.command), (std::vector<std::string>{"player", "--session", "s"}));
}

TEST(SimCommandLine, Rejected) {
    struct row {
        std::vector<std::string> words;
        const char* problem;
    };
    // Messages are compared whole. A key without an equals sign gets the shorter text; once there
    // is one, a bad side gets the text with the code's range. 256 and 1024 are each one past the
    // highest value allowed.
    const row rows[] = {
        {{}, "no program named (player or configurator)"},
        {{"--trace", "t.txt"}, "no program named (player or configurator)"},
        {{"sim"}, "unknown program 'sim' (player or configurator)"},
        {{"Player"}, "unknown program 'Player' (player or configurator)"},
        {{""}, "unknown program '' (player or configurator)"},
        {{"--helpful", "player"}, "unknown option '--helpful' before PROGRAM"},
        {{"-", "player"}, "unknown option '-' before PROGRAM"},
        {{"player", "--trace"}, "--trace needs a value (FILE)"},
        {{"player", "--key"}, "--key needs a value (SECONDS=CODE)"},
        {{"player", "--key", "12"}, "--key '12': a key is given as SECONDS=CODE"},
        {{"player", "--key", "1=256"},
         "--key '1=256': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"player", "--key", "=27"},
         "--key '=27': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"player", "--key", "1="},
         "--key '1=': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"player", "--key", "-1=27"},
         "--key '-1=27': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"player", "--key", "1=ESC"},
         "--key '1=ESC': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"player", "--key", "1=2=3"},
         "--key '1=2=3': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        // A bad option after a good program still fails the whole line.
        {{"player", "--key", "2=49", "--key", "x=1"},
         "--key 'x=1': a key is given as SECONDS=CODE, CODE 0 to 255 or esc"},
        {{"--progress-fd", "x", "player"},
         "--progress-fd 'x': a descriptor is a number, 0 to 1023"},
        {{"--progress-fd", "1024", "player"},
         "--progress-fd '1024': a descriptor is a number, 0 to 1023"},
        {{"player", "--progress-fd"}, "--progress-fd needs a value (FD)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        read_result got = read(r.words);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.problem, r.problem);
    }
}

TEST(SimCommandLine, Seconds) {
    struct row {
        const char* text;
        std::optional<std::uint64_t> us;
    };
    // A fraction of a microsecond rounds up, but zeros beyond the sixth decimal add nothing:
    // 1.0000010 is exactly 1'000'001. The largest time accepted is 10^12 seconds, which is 10^18
    // microseconds and still fits 64 bits; one second more is refused.
    const row rows[] = {
        {"0", 0},
        {"12", 12'000'000},
        {"12.5", 12'500'000},
        {".5", 500'000},
        {"5.", 5'000'000},
        {"0.000001", 1},
        {"0.0000001", 1}, // between 0 and 1 us: counts from the later one
        {"1.0000010", 1'000'001},
        {"0.0000000", 0},
        {"1000000000000", 1'000'000'000'000'000'000ULL},
        {"1000000000001", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const row& r : rows) {
        // The quotes make an empty text or a stray space visible in a failure message.
        EXPECT_EQ(sim::parse_seconds(r.text), r.us) << '"' << r.text << '"';
    }
}

TEST(SimCommandLine, KeyCodes) {
    struct row {
        const char* text;
        std::optional<std::uint8_t> code;
    };
    // Empty braces mean refused. Leading zeros are accepted up to three digits, so 007 is 7, but
    // 0255 is refused although its value would fit.
    const row rows[] = {
        {"0", 0}, {"27", 27}, {"esc", 27}, {"255", 255}, {"007", 7}, {"256", {}}, {"0255", {}},
        {"", {}}, {"-1", {}}, {"+1", {}},  {"Esc", {}},  {"1a", {}}, {" 1", {}},  {"999", {}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(sim::parse_key_code(r.text), r.code) << '"' << r.text << '"';
    }
}

TEST(SimCommandLine, Usage) {
    // The adjacent literals join into one string, so each line needs its own line end, and spacing
    // counts as well.
    EXPECT_EQ(sim::sim_usage(PROGRAMS),
              "usage: pulsarion-sim [OPTION]... PROGRAM [PROGRAM OPTION]...\n"
              "  --help                show this help and exit\n"
              "  --version             show the version and exit\n"
              "  --trace FILE          write each port write as: TIME PORT VALUE\n"
              "  --sound-file FILE     write the run's sound (program option --sound), 48 kHz\n"
              "                        stereo, sample n at n / 48000 s, as WAV, FLAC or Ogg\n"
              "                        Vorbis by FILE's extension: .wav, .flac or .ogg\n"
              "  --key SECONDS=CODE    press key CODE (0 to 255, or esc) at virtual time\n"
              "                        SECONDS (a decimal, such as 12.5); again for more keys\n"
              "  --keys FILE           press the keys FILE lists, one SECONDS=CODE a line\n"
              "                        (a file or a pipe; # begins a comment line)\n"
              "  --from SECONDS        trace and render only from virtual time SECONDS on\n"
              "  --length SECONDS      end the simulation SECONDS after --from (or after 0)\n"
              "  --echo                show each input line once read, as a terminal does\n"
              "  --progress-fd FD      write the virtual time reached, in milliseconds, a line\n"
              "                        about every quarter second, to descriptor FD (a sound\n"
              "                        file's rendering shows a progress line on a terminal)\n"
              "PROGRAM (player or configurator) runs on the simulated platform: in virtual time,\n"
              "its input lines from standard input, its console on standard output.\n"
              "The simulator's options but --help and --version may also follow PROGRAM;\n"
              "every other argument after PROGRAM goes to the program (see PROGRAM --help).\n");
}

// --help and --version before PROGRAM are the simulator's, and end the
// reading; after it they are the program's.
TEST(SimCommandLine, HelpAndVersionBeforeTheProgram) {
    struct row {
        std::vector<std::string> words;
        const char* answer; // nullptr: the program runs
    };
    // In the fourth row, nonsense and a --key without a value would each be an error, but the
    // reading has already ended at --help.
    const row rows[] = {
        {{"--help"}, "help"},
        {{"--version"}, "version"},
        {{"--trace", "t.txt", "--help", "player"}, "help"},
        {{"--help", "nonsense", "--key"}, "help"},
        {{"player", "--help"}, nullptr},
        {{"configurator", "--version"}, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.words));
        read_result got = read(r.words);
        // An answer counts as success too, so ok alone does not say that a program is to run.
        ASSERT_TRUE(got.ok) << got.problem;
        if (r.answer == nullptr) {
            EXPECT_EQ(got.command.answer, nullptr);
            ASSERT_NE(got.command.program, nullptr);
            // The last word is the option itself, which shows that it was passed on and not
            // swallowed.
            EXPECT_EQ(program_args(got.command).back(), r.words.back());
        } else {
            ASSERT_NE(got.command.answer, nullptr);
            EXPECT_STREQ(got.command.answer->name, r.answer);
            // Stays null even in the row where player follows --help.
            EXPECT_EQ(got.command.program, nullptr);
        }
    }
}

} // namespace
