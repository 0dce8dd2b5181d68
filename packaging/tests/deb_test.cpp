// The Debian package (the test's fixture builds it once with CPack): its
// metadata, its contents, the programs extracted from it, and lintian.
#include "command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace packaging;

// Gives a path only when exactly one .deb is in the directory. None or several give an empty path,
// which the fixture's SetUp turns into a failure, so a package left from another build cannot be
// tested by chance.
fs::path the_package() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(PACKAGING_TEST_DEB_DIR)) {
        if (entry.path().extension() == ".deb") {
            found.push_back(entry.path());
        }
    }
    return found.size() == 1 ? found[0] : fs::path();
}

std::string field(const std::string& name) {
    command_result shown = run_command({"dpkg-deb", "--field", the_package().string(), name});
    std::string value = shown.out;
    // Only the newlines at the end go; those inside stay, as the Description is taken apart by
    // lines later.
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

// The names of the packages in Depends, without their versions.
std::set<std::string> depended_on() {
    std::set<std::string> names;
    std::istringstream items(field("Depends"));
    // For "libc6 (>= 2.34), python3" the items are "libc6 (>= 2.34)" and " python3". Reading one
    // word skips the leading blank and stops before the version, which leaves libc6 and python3.
    // Of alternatives such as "a | b" only the first is kept.
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.insert(name);
    }
    return names;
}

// Each entry of the archive: its mode and owner, and its path.
struct entry {
    std::string mode;
    std::string owner;
    std::string path;
};

std::vector<entry> contents() {
    command_result listing = run_command({"dpkg-deb", "--contents", the_package().string()});
    std::vector<entry> entries;
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        entry e;
        std::string size, date, time;
        // Size, date and time are read only to reach the path, the sixth column. Reading stops at
        // a blank, so a symbolic link's " -> target" is not part of the path.
        words >> e.mode >> e.owner >> size >> date >> time >> e.path;
        entries.push_back(e);
    }
    return entries;
}

class deb : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test's body from running, so the tests use the_package()
    // without checking it again.
    void SetUp() override { ASSERT_FALSE(the_package().empty()) << "no single .deb was built"; }
};

TEST_F(deb, named_and_versioned_from_the_project) {
    EXPECT_EQ(field("Package"), "pulsarion");
    EXPECT_EQ(field("Version"), PULSARION_VERSION);
    EXPECT_EQ(field("Architecture"),
              packaging::squeezed(run_command({"dpkg", "--print-architecture"}).out));
    // The literals around the version join at compile time. Version 1.2 built for amd64 must be
    // named pulsarion_1.2_amd64.deb.
    EXPECT_EQ(the_package().filename(),
              "pulsarion_" PULSARION_VERSION "_" + field("Architecture") + ".deb");
}

// The chart tool is a Python script: its interpreter and matplotlib come
// with it; so does the studio page's editor.
TEST_F(deb, depends_on_python_with_the_chart_tool) {
    const std::set<std::string> depends = depended_on();
    for (const char* package : {"python3", "python3-matplotlib", "libjs-codemirror"}) {
        EXPECT_EQ(depends.count(package), 1U) << package << " in " << field("Depends");
    }
}

// The package of each library a program names as needed, as dpkg knows
// it (a library under /lib may be registered under /usr/lib, or the other way).
std::set<std::string> packages_needed_by(const fs::path& program) {
    // Two listings are combined: objdump names only the libraries the program itself asks for,
    // while ldd gives paths but also lists what those libraries pull in. Only names found in both
    // are looked up, as Depends has to cover the direct needs.
    std::set<std::string> needed;
    std::istringstream dynamic(run_command({"objdump", "-p", program.string()}).out);
    for (std::string line; std::getline(dynamic, line);) {
        std::istringstream words(line);
        std::string tag, soname;
        if (words >> tag >> soname && tag == "NEEDED") {
            needed.insert(soname);
        }
    }
    std::set<std::string> packages;
    std::istringstream linked(run_command({"ldd", program.string()}).out);
    for (std::string line; std::getline(linked, line);) {
        std::istringstream words(line);
        std::string soname, arrow, path;
        // A usable line reads "libm.so.6 => /lib/x86_64-linux-gnu/libm.so.6 (0x...)". The kernel's
        // vdso and the loader have no arrow and are passed over here.
        if (!(words >> soname >> arrow >> path) || arrow != "=>" || !needed.count(soname)) {
            continue;
        }
        // The same file under its other name: /usr/lib/x/libm.so.6 becomes /lib/x/libm.so.6, and
        // /lib/x/libm.so.6 gets /usr put before it. dpkg knows a file only by the path its package
        // registered.
        std::string other = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
        for (const std::string& candidate : {path, other}) {
            command_result owner = run_command({"dpkg-query", "--search", candidate});
            if (owner.status == 0) {
                // dpkg-query answers "libc6:amd64: /lib/...", which is cut at the first colon to
                // libc6. A comma comes first when several packages own the path, and then the
                // first of them is taken.
                packages.insert(owner.out.substr(0, owner.out.find_first_of(":,")));
                break;
            }
        }
        needed.erase(soname);
    }
    // The message is put together only when the check fails, that is when the set has a first
    // element to name.
    EXPECT_TRUE(needed.empty()) << program << ": no package found for " << *needed.begin();
    return packages;
}

TEST_F(deb, depends_on_the_package_of_every_library_the_programs_need) {
    fs::path root = packaging::fresh_directory("extracted-libraries");
    // dpkg -x only unpacks the files: nothing is registered as installed, and root is not needed.
    ASSERT_EQ(run_command({"dpkg", "-x", the_package().string(), root.string()}).status, 0);
    const std::set<std::string> depends = depended_on();
    for (const char* program : {"pulsarion-player", "pulsarion-configurator", "pulsarion-sim"}) {
        std::set<std::string> packages = packages_needed_by(root / "usr" / "bin" / program);
        // Guards the loop below, which would pass without checking anything if no package had been
        // found.
        EXPECT_TRUE(packages.count("libc6")) << program;
        for (const std::string& package : packages) {
            EXPECT_TRUE(depends.count(package))
                << program << " needs " << package << "; Depends: " << field("Depends");
        }
    }
}

TEST_F(deb, description_warns_of_photosensitivity) {
    std::string description = field("Description");
    std::string text;
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);) {
        // In a control file a line holding only " ." stands for an empty one. Its dot is taken
        // out, or it would sit between the words of the warning and the search would miss it.
        text += (line == " ." ? std::string() : line) + "\n";
    }
    EXPECT_NE(packaging::squeezed(text).find(packaging::readme_warning()), std::string::npos)
        << description;
}

TEST_F(deb, holds_the_programs_pages_documentation_and_udev_rule) {
    std::set<std::string> paths;
    for (const entry& e : contents()) {
        // The archive lists directories as well as files. The second path check below is turned
        // round for them: the limits.d path must start with the entry's path, which lets its
        // parents "./", "./etc/" and "./etc/security/" through but no other directory of /etc.
        EXPECT_EQ(e.owner, "root/root") << e.path;
        // All under /usr but the rule for the devices' groups, where PAM reads it.
        EXPECT_TRUE(e.path.starts_with("./usr/") ||
                    std::string("./etc/security/limits.d/").starts_with(e.path) ||
                    e.path == "./etc/security/limits.d/60-pulsarion.conf")
            << e.path;
        paths.insert(e.path);
    }
    std::vector<std::string> expected = {
        "./usr/bin/pulsarion-player",
        "./usr/bin/pulsarion-configurator",
        "./usr/bin/pulsarion-sim",
        "./usr/share/man/man1/pulsarion-player.1.gz",
        "./usr/share/man/man1/pulsarion-configurator.1.gz",
        "./usr/share/man/man1/pulsarion-sim.1.gz",
        "./usr/share/man/man5/pulsarion-session.5.gz",
        "./usr/share/doc/pulsarion/README.md",
        "./usr/share/doc/pulsarion/docs/wiring.svg",
        "./usr/share/doc/pulsarion/docs/architecture.md",
        "./usr/share/doc/pulsarion/docs/wind-down.session",
        "./usr/share/doc/pulsarion/copyright",
        "./usr/share/doc/pulsarion/changelog.gz",
        "./usr/lib/udev/rules.d/60-pulsarion.rules",
    };
    expected.push_back("./usr/bin/pulsarion-chart");
    expected.push_back("./usr/bin/pulsarion-studio");
    expected.push_back("./usr/share/man/man1/pulsarion-studio.1.gz");
    for (const char* page : {"index.html", "studio.js", "api.js", "chart.js", "studio.css"}) {
        expected.push_back("./usr/share/pulsarion/studio/" + std::string(page));
    }
    expected.push_back("./usr/share/man/man1/pulsarion-chart.1.gz");
    expected.push_back("./usr/bin/pulsarion-import");
    expected.push_back("./usr/share/man/man1/pulsarion-import.1.gz");
    for (const char* session : {"delta-force", "quick-theta", "plastik"}) {
        expected.push_back("./usr/share/pulsarion/sessions/" + std::string(session) + ".session");
    }
    // Only what is missing is reported here. A file added to the package passes without being
    // listed, as long as its path and owner met the checks above.
    for (const std::string& path : expected) {
        EXPECT_TRUE(paths.count(path)) << path << " is missing";
    }
    // The build tree's short names are too general for /usr/bin, so the package may not carry
    // them.
    for (const char* bare : {"./usr/bin/player", "./usr/bin/configurator"}) {
        EXPECT_FALSE(paths.count(bare)) << bare;
    }
}

TEST_F(deb, extracted_player_runs_lights_on_and_quits) {
    fs::path root = packaging::fresh_directory("extracted");
    command_result extract = run_command({"dpkg", "-x", the_package().string(), root.string()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_file(root / "usr/lib/udev/rules.d/60-pulsarion.rules"),
              read_file(SOURCE / "packaging" / "60-pulsarion.rules"));
    EXPECT_EQ(read_file(root / "etc/security/limits.d/60-pulsarion.conf"),
              read_file(SOURCE / "packaging" / "60-pulsarion.conf"));

    const std::string input = "1\n\nq\n";
    fs::path dir = packaging::fresh_directory("extracted-run");
    command_result run = run_command({(root / "usr/bin/pulsarion-player").string()}, input, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Lights [OFF]"), std::string::npos) << run.out;
    // The build tree's simulator gets the same input, so the packaged player has to match it byte
    // for byte, prompts and all.
    EXPECT_EQ(run.out, packaging::simulated_player_output(input));
    command_result version =
        run_command({(root / "usr/bin/pulsarion-sim").string(), "player", "--version"});
    // Started through the simulator, the program calls itself plain "player", without the
    // pulsarion- prefix.
    EXPECT_EQ(version.out, "player (Pulsarion) " PULSARION_VERSION "\n");
}

TEST_F(deb, lintian_finds_no_error) {
    // command -v is built into the shell, so it has to be run through sh.
    if (run_command({"sh", "-c", "command -v lintian"}).status != 0) {
        GTEST_SKIP() << "lintian is not installed (make deps installs it)";
    }
    // Warnings are let through: with this option only tags of the severity error change the exit
    // status.
    command_result lint = run_command({"lintian", "--fail-on", "error", the_package().string()});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
}

} // namespace
