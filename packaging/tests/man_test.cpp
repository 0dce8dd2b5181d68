// The manual pages in the source tree: they render cleanly, have a whatis
// line, carry the project's version, and describe every option the
// programs take.
#include "command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace packaging;

const fs::path MAN_DIR = SOURCE / "man";
const std::string BIN = PULSARION_BIN_DIR;

const char* const PAGES[] = {"pulsarion-player.1", "pulsarion-configurator.1", "pulsarion-sim.1",
                             "pulsarion-chart.1",  "pulsarion-session.5",      "pulsarion-import.1",
                             "pulsarion-studio.1"};

// What man writes for a page, at a fixed width.
command_result rendered(const fs::path& page) {
    return run_command({"man", "--warnings", "-l", page.string()}, "", ".",
                       {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MAN_KEEP_FORMATTING="});
}

// The long options a usage text lists, one a row ("  --name ...").
std::set<std::string> options_in(const std::string& usage) {
    std::set<std::string> names;
    // The whole line has to match. "  --trace FILE  ..." gives trace, as the name ends at the
    // first character that is neither a small letter nor a hyphen. A row that starts with a short
    // option is not taken.
    std::regex row(" +--([a-z][a-z-]*).*");
    std::smatch match;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, row)) {
            names.insert(match[1]);
        }
    }
    return names;
}

TEST(manual_pages, render_without_warnings) {
    for (const char* name : PAGES) {
        command_result page = rendered(MAN_DIR / name);
        EXPECT_EQ(page.status, 0) << name;
        EXPECT_EQ(page.err, "") << name;
        EXPECT_NE(page.out.find("NAME"), std::string::npos) << name;
    }
}

TEST(manual_pages, whatis_line_names_the_page) {
    for (const std::string name : PAGES) {
        command_result whatis = run_command({"lexgrog", (MAN_DIR / name).string()});
        // Cuts the section off at the last dot: pulsarion-session.5 becomes pulsarion-session.
        std::string topic = name.substr(0, name.rfind('.'));
        EXPECT_EQ(whatis.status, 0) << name << ": " << whatis.out << whatis.err;
        // lexgrog prints the file, a colon and then the quoted "name - description" it read from
        // the page's NAME section.
        EXPECT_NE(whatis.out.find(": \"" + topic + " - "), std::string::npos) << whatis.out;
    }
}

TEST(manual_pages, footer_carries_the_project_version) {
    for (const char* name : PAGES) {
        std::string source = read_file(MAN_DIR / name);
        std::string first_line = source.substr(0, source.find('\n'));
        // The quotes are part of the search, so version 1.2 is not found in a page that says 1.20.
        EXPECT_NE(first_line.find("\"Pulsarion " PULSARION_VERSION "\""), std::string::npos)
            << name << ": " << first_line;
    }
}

TEST(manual_pages, warn_of_photosensitivity_as_the_readme_does) {
    const std::string warning = packaging::readme_warning();
    // An empty warning would be found in any text, so the test stops here if the README's was not
    // read.
    ASSERT_GT(warning.size(), 100U) << "the README's warning was not found";
    for (const char* name : {"pulsarion-player.1", "pulsarion-configurator.1"}) {
        // man breaks its lines at other places than the README does; squeezed, both texts differ
        // only in their words.
        std::string text = packaging::squeezed(rendered(MAN_DIR / name).out);
        EXPECT_NE(text.find(warning), std::string::npos) << name << " lacks: " << warning;
    }
}

// Every option in a program's usage is described in its page.
TEST(manual_pages, describe_every_option_of_their_program) {
    struct program_page {
        std::string usage;
        const char* page;
    };
    // The simulator shows its usage on a bad command line.
    const program_page programs[] = {
        {run_command({BIN + "/player", "--help"}).out, "pulsarion-player.1"},
        {run_command({BIN + "/configurator", "--help"}).out, "pulsarion-configurator.1"},
        {run_command({BIN + "/pulsarion-sim"}).err, "pulsarion-sim.1"},
        {run_command({BIN + "/pulsarion-import", "--help"}).out, "pulsarion-import.1"},
        {run_command({BIN + "/pulsarion-studio", "--help"}).out, "pulsarion-studio.1"},
    };
    for (const program_page& program : programs) {
        std::set<std::string> options = options_in(program.usage);
        // Without options the loop below would check nothing, so a program that failed to print
        // its usage is caught here.
        EXPECT_FALSE(options.empty()) << program.page << ": no usage to compare";
        std::string source = read_file(MAN_DIR / program.page);
        for (const std::string& option : options) {
            // The pages write each hyphen as "\-", so the option dry-run is looked for as
            // "\-\-dry\-run".
            std::string as_written = "\\-\\-" + std::regex_replace(option, std::regex("-"), "\\-");
            bool described = false;
            for (const char* macro : {"\n.B ", "\n.BI "}) {
                // The blank or newline after the name keeps a longer option from standing in for a
                // shorter one: --countdown does not count as describing --count.
                for (const char* after : {" ", "\n"}) {
                    described =
                        described || source.find(macro + as_written + after) != std::string::npos;
                }
            }
            EXPECT_TRUE(described) << program.page << " describes no --" << option;
        }
    }
}

} // namespace

namespace {

// The README's Quick start names every program the build makes and says
// that make test runs the suite twice and how long it takes; its examples
// run the programs from build/bin/, the installed names only where it
// speaks of installing.
TEST(readme, names_every_program_and_runs_the_examples_from_the_build) {
    std::istringstream readme(read_file(SOURCE / "README.md"));
    const char* const programs[] = {"player",          "configurator",     "pulsarion-sim",
                                    "pulsarion-chart", "pulsarion-studio", "pulsarion-import"};
    std::string section;
    std::string quick_start;
    bool fenced = false;
    for (std::string line; std::getline(readme, line);) {
        // A fence line only switches the state and is never read as text or as an example.
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        // Inside a fence "## " may be a comment in a shell example, so it starts no section there.
        // A "### " heading does not match either, and its text stays with the section above it.
        if (!fenced && line.starts_with("## ")) {
            section = line.substr(3);
            continue;
        }
        if (section == "Quick start") {
            quick_start += line + "\n";
        }
        // Markdown has two forms of code block, fenced and indented by four blanks, and both count
        // as examples.
        const bool example = fenced || line.starts_with("    ");
        if (!example || section == "Installing") {
            continue;
        }
        std::istringstream words(line);
        std::string first;
        words >> first;
        for (const char* program : programs) {
            // Only the first word is compared: "build/bin/player" passes, "player" on its own does
            // not.
            EXPECT_NE(first, program) << "an example runs " << program << " as if installed, in '"
                                      << section << "': " << line;
        }
    }
    for (const char* program : programs) {
        // With the backquotes, "player" is not found inside "pulsarion-player" or a path.
        EXPECT_NE(quick_start.find(std::string("`") + program + "`"), std::string::npos)
            << program << " is not in the Quick start's list of build/bin/";
    }
    EXPECT_NE(quick_start.find("twice"), std::string::npos) << quick_start;
    EXPECT_NE(quick_start.find("sanitizers"), std::string::npos) << quick_start;
    // The line breaks are kept in quick_start, so the whole phrase, such as "about 12 minutes",
    // has to stand on one line of the README.
    EXPECT_TRUE(std::regex_search(quick_start, std::regex("about [0-9]+ minutes")))
        << "the Quick start does not say how long make test takes";
}

} // namespace
