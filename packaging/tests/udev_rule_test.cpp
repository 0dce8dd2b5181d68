// The udev rule: each line of the form udev reads, and the commands its PWM
// lines run, run here on a stand-in chip as udev would run them on a chip's
// coming and on an export (udev itself has no PWM chip to test with here).
#include "command.h"

#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace packaging;

std::vector<std::string> rule_lines() {
    std::vector<std::string> rules;
    std::istringstream in(read_file(SOURCE / "packaging" / "60-pulsarion.rules"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && !line.starts_with("#")) {
            rules.push_back(line);
        }
    }
    return rules;
}

TEST(udev_rule, EachLineIsKeysAndQuotedValues) {
    const std::regex pair(R"re(([A-Z]+(\{[A-Za-z_]+\})?)(==|!=|\+=|=)"([^"]*)")re");
    for (const std::string& line : rule_lines()) {
        const std::string rest = std::regex_replace(line, pair, "");
        EXPECT_TRUE(std::regex_match(rest, std::regex("(, )*"))) << line << "\nleft: " << rest;
    }
}

// The shell command of a rule's RUN, as udev hands it to /bin/sh: the chip's
// directory in place of /sys and its device path, EXPORT its value, $$ one $.
std::string command_of(const std::string& line, const fs::path& chip, const std::string& exported) {
    const std::string start = "RUN+=\"/bin/sh -c '";
    const std::size_t from = line.find(start);
    const std::size_t to = line.rfind("'\"");
    if (from == std::string::npos || to == std::string::npos) {
        return "";
    }
    std::string command = line.substr(from + start.size(), to - from - start.size());
    auto replace = [&](const std::string& what, const std::string& with) {
        for (std::size_t at = command.find(what); at != std::string::npos;
             at = command.find(what, at + with.size())) {
            command.replace(at, what.size(), with);
        }
    };
    replace("/sys$env{DEVPATH}", chip.string());
    replace("$env{EXPORT}", exported);
    replace("$$", "$");
    return command;
}

void expect_for_the_group(const fs::path& file, gid_t group) {
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_gid, group) << file;
    EXPECT_EQ(status.st_mode & 07777, 0660u) << file;
}

TEST(udev_rule, ThePwmLinesHandAChipAndEachExportedChannelToTheGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing a file's group to plugdev or gpio takes root";
    }
    const group* gpio = getgrnam("gpio");
    const group* plugdev = getgrnam("plugdev");
    if (gpio == nullptr && plugdev == nullptr) {
        GTEST_SKIP() << "the system has neither the group gpio nor plugdev";
    }
    const gid_t wanted = gpio != nullptr ? gpio->gr_gid : plugdev->gr_gid;
    const fs::path chip = fresh_directory("udev-pwmchip0");
    fs::create_directory(chip / "pwm1");
    for (const fs::path& file :
         {chip / "export", chip / "unexport", chip / "pwm1" / "period",
          chip / "pwm1" / "duty_cycle", chip / "pwm1" / "polarity", chip / "pwm1" / "enable"}) {
        std::FILE* made = std::fopen(file.c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    int pwm_lines = 0;
    for (const std::string& line : rule_lines()) {
        if (line.find("SUBSYSTEM==\"pwm\"") == std::string::npos) {
            continue;
        }
        ++pwm_lines;
        const std::string command = command_of(line, chip, "pwm1");
        ASSERT_FALSE(command.empty()) << line;
        const command_result ran = run_command({"/bin/sh", "-c", command});
        EXPECT_EQ(ran.status, 0) << command << "\n" << ran.err;
    }
    EXPECT_EQ(pwm_lines, 2);
    for (const char* name : {"export", "unexport"}) {
        expect_for_the_group(chip / name, wanted);
    }
    for (const char* name : {"period", "duty_cycle", "polarity", "enable"}) {
        expect_for_the_group(chip / "pwm1" / name, wanted);
    }
}

} // namespace
