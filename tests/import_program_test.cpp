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

// The program is named by its path under PULSARION_BIN_DIR, so no search of PATH decides which one
// is tested.
const std::string IMPORT = std::string(PULSARION_BIN_DIR) + "/pulsarion-import";

// A file that cannot be opened gives an empty string, not an error, so the comparison with the
// expected text is what fails. Binary mode also lets the last test read a WAV file with it.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is on file before a
// program is started to read it.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test an empty directory of its own, in which the programs are also run. That is why
// the tests pass bare file names and find the same bare names in the messages.
class import_program : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the test name
        // does the same for tests within one process.
        dir = fs::temp_directory_path() /
              ("pulsarion-import-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of a killed run with the same process id would upset the tests that count
        // directory entries or expect a file to be absent.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Takes the arguments by value, since the program's path is inserted in front of them as
    // argv[0] and the callers' tables must stay as they are.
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
    // Each strobe line follows the settings it plays with. Its length is in seconds, so 0:05:00
    // becomes 300, and S and exact are what comes out when no option is given. The second step
    // repeats only what changes: "sound binaural" stays in force and is not written again.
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
    // The directory has to exist beforehand: the importer fails on an output path whose
    // directories are missing, as a later test shows.
    fs::create_directories(dir / "out");
    // clang-format off
    const std::vector<std::string> command_lines[] = {
        {"small.sbg", "-o", "out/a.session", "--style", "A", "--timing", "classic"},
        {"--output=out/a.session", "--style=a", "--timing=classic", "small.sbg"},
    };
    // clang-format on
    for (const auto& args : command_lines) {
        // Both command lines write the same file, so the second could pass on the session left by
        // the first if it were not removed.
        fs::remove(dir / "out" / "a.session");
        const runner::result r = import(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string session = read_text(dir / "out" / "a.session");
        EXPECT_NE(session.find("timing classic\n"), std::string::npos) << session;
        EXPECT_NE(session.find("strobe 10 300 A\n"), std::string::npos) << session;
        // An output named by option replaces the default name beside the input; it does not add a
        // second file.
        EXPECT_FALSE(fs::exists(dir / "small.session"));
    }
}

TEST_F(import_program, exits_2_and_writes_nothing_without_a_schedule) {
    // A tone-set is defined here but no time line uses it, so the file can be read and still holds
    // no schedule.
    write_text(dir / "empty.sbg", "# only a comment\nalpha: 200+10/20\n");
    // clang-format off
    struct row { std::vector<std::string> args; const char* said; };
    // Each text is looked for anywhere in standard error, so a row may give just the end of a
    // message, as the third does. The files a.sbg and b.sbg are never created: the complaint
    // expected is about the command line, not about a missing file.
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

// The output never replaces the file being imported, by its name, another
// name of it, or a link to it.
TEST_F(import_program, refuses_to_write_over_the_file_it_imports) {
    write_text(dir / "relax.sbg", SMALL);
    fs::create_symlink("relax.sbg", dir / "link.session");
    // A hard link is the hardest case: resolving "./" and symbolic links still leaves two
    // different names, and only the identity of the file shows that they are one.
    fs::create_hard_link(dir / "relax.sbg", dir / "hard.session");
    for (const char* out : {"relax.sbg", "./relax.sbg", "link.session", "hard.session"}) {
        const runner::result r = import({"relax.sbg", "-o", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(r.err, "pulsarion-import: '" + std::string(out) +
                             "' is the file being imported: nothing written\n");
        EXPECT_EQ(read_text(dir / "relax.sbg"), SMALL) << out;
        // is_symlink looks at the link itself, so this would fail if the link had been replaced by
        // a regular file, even one with the same text.
        EXPECT_TRUE(fs::is_symlink(dir / "link.session"));
    }
    // Counting the entries finds a leftover file under whatever name, such as a temporary one.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 3U); // relax.sbg and its two links
}

// A schedule without an end lasts an hour, or as long as --length says.
TEST_F(import_program, gives_a_schedule_without_an_end_its_length) {
    // The test works on a copy because the session is written beside its input by default, which
    // would otherwise be the directory of test data.
    fs::copy_file(fs::path(SBG_DIR) / "one-tone-set.sbg", dir / "one.sbg");
    // clang-format off
    struct row { std::vector<std::string> args; const char* step; const char* said; };
    // Each row gives one length twice, in seconds for the session and as H:MM:SS for the report:
    // 45:00 is 45 x 60 = 2700 seconds and 0:45:00.
    const row rows[] = {
        {{"one.sbg"},                       "strobe 10 3600 S\n", "plays on to 1:00:00, the length of a session without an end\n"},
        {{"one.sbg", "--length", "2:00:00"}, "strobe 10 7200 S\n", "plays on to 2:00:00 (--length)\n"},
        {{"one.sbg", "--length=90"},        "strobe 10 90 S\n",   "plays on to 0:01:30 (--length)\n"},
        {{"one.sbg", "--length", "45:00"},  "strobe 10 2700 S\n", "plays on to 0:45:00 (--length)\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        const runner::result result = import(r.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        // The same one.session is written again for each row. As the lengths all differ, a session
        // left from the row before cannot pass for the new one.
        const std::string session = read_text(dir / "one.session");
        EXPECT_NE(session.find(r.step), std::string::npos) << session;
    }
    // Zero, more than the limit of 24 hours, no duration at all, and a negative number. The last
    // must be taken as the value of --length and not as an unknown option.
    for (const char* bad : {"0", "25:00:00", "an hour", "-5"}) {
        // The rows above have left a valid session here, which would make the check that none is
        // written fail.
        fs::remove(dir / "one.session");
        const runner::result result = import({"one.sbg", "--length", bad});
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_NE(result.err.find("pulsarion-import: --length is a duration of more than 0 and "
                                  "at most 24 hours (seconds, M:SS or H:MM:SS), not '" +
                                  std::string(bad) + "'\n"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(dir / "one.session")) << bad;
    }
}

// This file does have a schedule, but none of its tone-sets has a beat. The report must open with
// the reason and close with the outcome, with the lines on what was left out in between.
TEST_F(import_program, a_file_without_a_beat_exits_2_and_writes_nothing) {
    fs::copy_file(fs::path(SBG_DIR) / "refused" / "no-beat.sbg", dir / "no-beat.sbg");
    const runner::result r = import({"no-beat.sbg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("no-beat.sbg: no beat to flash at: "
                                  "no tone-set of the schedule has a beat\n"))
        << r.err;
    EXPECT_NE(r.err.find("no-beat.sbg:4: 440/20 is a tone without a beat: left out\n"),
              std::string::npos);
    EXPECT_TRUE(
        r.err.ends_with("pulsarion-import: 'no-beat.sbg': no usable schedule; nothing written\n"));
    EXPECT_FALSE(fs::exists(dir / "no-beat.session"));
}

TEST_F(import_program, a_session_it_cannot_write_is_said_and_nothing_is_left) {
    write_text(dir / "small.sbg", SMALL);
    const runner::result r = import({"small.sbg", "-o", "no/such/dir/a.session"});
    EXPECT_EQ(r.status, 2);
    // The text sought stops before the system's reason, which is left open.
    EXPECT_NE(r.err.find("pulsarion-import: 'no/such/dir/a.session': cannot write it: "),
              std::string::npos)
        << r.err;
    // The count also shows that the importer made no "no" directory on its way to the failure.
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
    // Only the text before the version number is compared, so a new version does not break the
    // test.
    const runner::result version = import({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("pulsarion-import (Pulsarion) ")) << version.out;
}

// The player imports a .sbg file on the fly with the importer's own code:
// --check of each test file reports what --check of pulsarion-import's
// session reports, and the report of the import comes first on standard
// error; a file without a schedule is refused as a bad session is.
TEST_F(import_program, the_player_checks_and_plays_sbg_files_as_imported) {
    const std::string SIM = std::string(PULSARION_BIN_DIR) + "/pulsarion-sim";
    int files = 0;
    // The iteration does not go down into "refused", whose files must fail, and the extension test
    // skips that directory's own entry.
    for (const auto& entry : fs::directory_iterator(SBG_DIR)) {
        if (entry.path().extension() != ".sbg") {
            continue;
        }
        ++files;
        SCOPED_TRACE(entry.path().string());
        const fs::path sbg = dir / entry.path().filename();
        fs::copy_file(entry.path(), sbg, fs::copy_options::overwrite_existing);
        // Every file is imported to the same it.session, so a failed import has to end the test at
        // once; otherwise the player would check the session of the file before.
        const runner::result imported = import({sbg.filename().string(), "-o", "it.session"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        const runner::result session =
            runner::run({.argv = {SIM, "player", "--check", "it.session"}, .dir = dir});
        ASSERT_EQ(session.status, 0) << session.err;
        // The session itself gives no messages, so whatever the direct run below writes to
        // standard error can come only from the import.
        EXPECT_EQ(session.err, "");
        const runner::result direct =
            runner::run({.argv = {SIM, "player", "--check", sbg.filename().string()}, .dir = dir});
        EXPECT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(direct.out, session.out);
        EXPECT_EQ(direct.err, imported.err);
    }
    // Without this the loop would pass on a directory with no .sbg files in it.
    EXPECT_GE(files, 5);
    // A schedule without an end lasts the importer's hour here too; a file
    // without a beat is refused.
    fs::copy_file(fs::path(SBG_DIR) / "one-tone-set.sbg", dir / "one.sbg");
    const runner::result hour =
        runner::run({.argv = {SIM, "player", "--check", "one.sbg"}, .dir = dir});
    EXPECT_EQ(hour.status, 0) << hour.err;
    EXPECT_NE(hour.out.find("real length: 1:00:00.000\n"), std::string::npos) << hour.out;
    fs::copy_file(fs::path(SBG_DIR) / "refused" / "no-beat.sbg", dir / "no-beat.sbg");
    // The refusal is tried with --session here, so it is shown for playing as well as for --check.
    // Its last line lacks the importer's "nothing written", as no file was asked for.
    const runner::result no_beat =
        runner::run({.argv = {SIM, "player", "--session", "no-beat.sbg"}, .dir = dir});
    EXPECT_EQ(no_beat.status, 2);
    EXPECT_TRUE(no_beat.err.starts_with("no-beat.sbg: no beat to flash at")) << no_beat.err;
    EXPECT_TRUE(no_beat.err.ends_with("no-beat.sbg: no usable schedule\n")) << no_beat.err;
    // And one plays: its sound statements make it sound without --sound.
    write_text(dir / "short.sbg", "one: 200+10/40 pink/20\noff: -\nNOW one\n+00:00:20 off\n");
    const runner::result played =
        runner::run({.argv = {SIM, "player", "--session", "short.sbg", "--countdown", "0",
                              "--sound-file", "it.wav"},
                     .dir = dir});
    EXPECT_EQ(played.status, 0) << played.err;
    // The schedule runs from NOW to +00:00:20, and the file must hold more than 48000 x 4 x 20 =
    // 3840000 bytes.
    EXPECT_GT(fs::file_size(dir / "it.wav"), 48000u * 4 * 20);
    const std::string wav = read_text(dir / "it.wav");
    // The search starts at byte 44, past the header of a plain WAV file, whose non-zero bytes
    // would satisfy it even if all the samples were zero.
    EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos); // not silent
    write_text(dir / "empty.sbg", "# nothing but a comment\n");
    const runner::result empty =
        runner::run({.argv = {SIM, "player", "--check", "empty.sbg"}, .dir = dir});
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(empty.err.ends_with("empty.sbg: no usable schedule\n")) << empty.err;
    EXPECT_EQ(empty.out, "");
    const runner::result missing =
        runner::run({.argv = {SIM, "player", "--session", "missing.sbg"}, .dir = dir});
    EXPECT_EQ(missing.status, 2);
    // The player's message starts with the file name, while the importer puts its own name first
    // and the file in quotes.
    EXPECT_EQ(missing.err, "missing.sbg: cannot open it: No such file or directory\n");
}

} // namespace
