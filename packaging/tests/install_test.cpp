// What `make install` puts under a prefix (the test's fixture installs the
// build tree into a fresh one): the programs under their pulsarion- names and
// working, the manual pages, the session files and the documentation.
#include "command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace packaging;

const fs::path PREFIX = PACKAGING_TEST_PREFIX;
const std::string BIN = PULSARION_BIN_DIR;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    // Iterating over a directory that does not exist would throw. An empty set instead lets the
    // comparison fail with a readable difference.
    if (fs::is_directory(dir)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// The built-in programs' session files in the tree, each with its menu key.
struct session_file {
    const char* name;
    // The line typed at the player's menu to start the same session, used to record the trace the
    // file's own is compared with.
    const char* menu_key;
};
// The keys have to follow the player's menu. If its entries are reordered, the simulator test
// compares the traces of two different sessions and fails.
const session_file SESSIONS[] = {
    {"delta-force.session", "3"}, {"quick-theta.session", "4"}, {"plastik.session", "5"}};

TEST(install, programs_under_their_pulsarion_names_only) {
    const std::set<std::string> expected = {"pulsarion-player", "pulsarion-configurator",
                                            "pulsarion-sim",    "pulsarion-chart",
                                            "pulsarion-import", "pulsarion-studio"};
    // Whole sets are compared, so a program too many under bin fails the test just as a missing
    // one does.
    EXPECT_EQ(names_in(PREFIX / "bin"), expected);
    for (const std::string& name : expected) {
        fs::perms perms = fs::status(PREFIX / "bin" / name).permissions();
        // Others need the execute bit, or only the owner and group of the installed files could
        // run them.
        EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << name;
    }
}

TEST(install, programs_know_their_installed_names) {
    for (const std::string name : {"pulsarion-player", "pulsarion-configurator"}) {
        command_result version = run_command({(PREFIX / "bin" / name).string(), "--version"});
        EXPECT_EQ(version.status, 0) << name;
        // Compared whole, with the newline, so nothing else may be printed around the version.
        EXPECT_EQ(version.out, name + " (Pulsarion) " PULSARION_VERSION "\n");
        command_result help = run_command({(PREFIX / "bin" / name).string(), "--help"});
        // The blank after the name makes sure that it ends there and is not the start of a longer
        // one.
        EXPECT_TRUE(help.out.starts_with("usage: " + name + " ")) << help.out;
    }
}

TEST(install, player_runs_lights_on_and_quits) {
    const std::string input = "1\n\nq\n";
    fs::path dir = packaging::fresh_directory("installed-player");
    command_result run = run_command({(PREFIX / "bin" / "pulsarion-player").string()}, input, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Lights [ON]"), std::string::npos) << run.out;
    // The installed player and the build tree's simulator are given the same keys and must write
    // the same bytes.
    EXPECT_EQ(run.out, packaging::simulated_player_output(input));
}

// The installed simulator runs each installed session file exactly as the
// build tree's simulator runs its menu entry.
TEST(install, simulator_runs_installed_sessions) {
    const fs::path sim = PREFIX / "bin" / "pulsarion-sim";
    fs::path dir = packaging::fresh_directory("installed-sim");
    for (const session_file& session : SESSIONS) {
        fs::path installed = PREFIX / "share" / "pulsarion" / "sessions" / session.name;
        ASSERT_TRUE(fs::exists(installed)) << installed;
        EXPECT_EQ(read_file(installed), read_file(SOURCE / "sessions" / session.name));
        // The session is named on the command line, so there is no menu input. "--countdown 0" is
        // the counterpart of the "0" line in the menu run below. Both traces are written to the
        // same directory under different names, so neither run overwrites the other's.
        command_result from_file =
            run_command({sim.string(), "player", "--session", installed.string(), "--countdown",
                         "0", "--trace", "file.trace"},
                        "", dir);
        EXPECT_EQ(from_file.status, 0) << session.name << ": " << from_file.err;
        command_result from_menu =
            run_command({BIN + "/pulsarion-sim", "player", "--trace", "menu.trace"},
                        std::string(session.menu_key) + "\n0\nq\n", dir);
        ASSERT_EQ(from_menu.status, 0);
        std::string trace = read_file(dir / "file.trace");
        // Two empty traces would be equal as well, so the comparison below counts only once the
        // trace has a real length.
        EXPECT_GT(trace.size(), 1000U) << session.name;
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both traces in
        // full.
        EXPECT_TRUE(trace == read_file(dir / "menu.trace")) << session.name;
    }
}

// The library's documented sessions are installed beside the built-in ones,
// and the installed player checks each clean.
TEST(install, library_sessions_are_installed) {
    std::size_t found = 0;
    // The source tree sets what is expected, so a session added to library/ is covered without a
    // change here. Files with another extension need not be installed.
    for (const fs::directory_entry& e : fs::directory_iterator(SOURCE / "library")) {
        if (e.path().extension() != ".session") {
            continue;
        }
        ++found;
        const fs::path installed = PREFIX / "share" / "pulsarion" / "library" / e.path().filename();
        ASSERT_TRUE(fs::exists(installed)) << installed;
        EXPECT_EQ(read_file(installed), read_file(e.path()));
        command_result checked = run_command(
            {(PREFIX / "bin" / "pulsarion-player").string(), "--check", installed.string()}, "",
            packaging::fresh_directory("installed-library"));
        EXPECT_EQ(checked.status, 0) << installed << ": " << checked.err;
    }
    // Guards against a library directory with few or no sessions, for which the loop would check
    // next to nothing.
    EXPECT_GE(found, 5u);
}

TEST(install, manual_pages_render) {
    std::vector<std::string> pages = {
        "man1/pulsarion-player.1.gz",  "man1/pulsarion-configurator.1.gz",
        "man1/pulsarion-sim.1.gz",     "man1/pulsarion-chart.1.gz",
        "man5/pulsarion-session.5.gz", "man1/pulsarion-import.1.gz",
        "man1/pulsarion-studio.1.gz"};
    for (const std::string& page : pages) {
        fs::path installed = PREFIX / "share" / "man" / page;
        ASSERT_TRUE(fs::exists(installed)) << installed;
        // With -l man reads the given file instead of searching for a page. The width and locale
        // are fixed so that the result does not hang on the terminal or the user's settings.
        command_result shown = run_command({"man", "--warnings", "-l", installed.string()}, "", ".",
                                           {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
        EXPECT_EQ(shown.status, 0) << page;
        // The formatter's warnings arrive on standard error and need not change the exit status,
        // so that stream must be empty.
        EXPECT_EQ(shown.err, "") << page;
        EXPECT_NE(shown.out.find("EXAMPLES"), std::string::npos) << page;
    }
    // MANPATH-style lookup by name, as `man pulsarion-player` does.
    command_result by_name = run_command({"man", "--where", "pulsarion-player"}, "", ".",
                                         {"MANPATH=" + (PREFIX / "share" / "man").string()});
    // MANPATH holds only the prefix's pages, so a copy installed elsewhere on the system cannot
    // answer for this one.
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_NE(by_name.out.find("pulsarion-player.1.gz"), std::string::npos) << by_name.out;
}

TEST(install, documentation_and_udev_rule) {
    const fs::path doc = PREFIX / "share" / "doc" / "pulsarion";
    EXPECT_EQ(read_file(doc / "README.md"), read_file(SOURCE / "README.md"));
    // The pages, pictures and example session the README links to.
    for (const fs::directory_entry& entry : fs::directory_iterator(SOURCE / "docs")) {
        const fs::path extension = entry.path().extension();
        if (extension == ".md" || extension == ".svg" || extension == ".session") {
            fs::path installed = doc / "docs" / entry.path().filename();
            EXPECT_EQ(read_file(installed), read_file(entry.path())) << installed;
        }
    }
    EXPECT_TRUE(fs::exists(doc / "copyright"));
    // With -dc gzip writes the text to standard output and leaves the installed file as it is.
    command_result changelog = run_command({"gzip", "-dc", (doc / "changelog.gz").string()});
    EXPECT_EQ(changelog.status, 0);
    // The closing bracket ends the version: with 1.2 as the project's version, an entry for 1.2.1
    // or 1.20 does not match.
    EXPECT_TRUE(changelog.out.starts_with("pulsarion (" PULSARION_VERSION ") ")) << changelog.out;
    EXPECT_EQ(read_file(PREFIX / "lib" / "udev" / "rules.d" / "60-pulsarion.rules"),
              read_file(SOURCE / "packaging" / "60-pulsarion.rules"));
    // Under a prefix of its own, the rtprio rule stays within it.
    EXPECT_EQ(read_file(PREFIX / "etc" / "security" / "limits.d" / "60-pulsarion.conf"),
              read_file(SOURCE / "packaging" / "60-pulsarion.conf"));
}

// Every file the installed README and docs/ pages link to is installed beside
// them, where the link points (a link to a heading needs its file).
TEST(install, documentation_links_reach_installed_files) {
    const fs::path doc = PREFIX / "share" / "doc" / "pulsarion";
    std::vector<fs::path> pages = {doc / "README.md"};
    for (const fs::directory_entry& entry : fs::directory_iterator(doc / "docs")) {
        if (entry.path().extension() == ".md") {
            pages.push_back(entry.path());
        }
    }
    ASSERT_GT(pages.size(), 1U) << "no page of docs/ is installed";
    // The first group is the target up to a "#" or the closing bracket, the second an optional
    // heading. "](docs/a.md#top)" gives docs/a.md. "](#top)" does not match, as the first group
    // needs a character, so links within a page are left out.
    const std::regex link(R"(\]\(([^)#\s]+)(#[^)\s]*)?\))");
    int links = 0;
    for (const fs::path& page : pages) {
        // The iterator below refers into this string, so it has to stay alive for the whole loop.
        const std::string text = read_file(page);
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1].str();
            if (target.starts_with("http:") || target.starts_with("https:")) {
                continue;
            }
            ++links;
            // Links are relative to the page that holds them: docs/a.md in the README and a.md in
            // a page of docs/ are the same file.
            EXPECT_TRUE(fs::is_regular_file(page.parent_path() / target))
                << page.filename() << " links to " << target << ", which is not installed";
        }
    }
    // If the pattern stopped matching, no link would be checked and the loop would pass; the count
    // shows that it still finds them.
    EXPECT_GT(links, 10);
}

} // namespace
