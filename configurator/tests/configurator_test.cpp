#include "configurator.h"
#include "dialogue.h"
#include "sim_platform.h"
#include "test_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

void PrintTo(const light_channel& c, std::ostream* out) {
    *out << "{" << c.port << "," << c.mask << "}";
}

void PrintTo(const channel_pair& p, std::ostream* out) {
    *out << "{" << p.left.port << "," << p.left.mask << "," << p.right.port << "," << p.right.mask
         << "}";
}

namespace {

namespace fs = std::filesystem;

using namespace dialogue;

using writes = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

writes probe_writes(int asked) {
    writes out;
    for (int i = 0; i < asked; ++i) {
        out.emplace_back(STEPS[i].port, STEPS[i].value);
    }
    return out;
}

const writes ALL_OFF = {{0x378, 0}, {0x37A, 0}};
const writes ALL_ON = {{0x378, 0xFF}, {0x37A, 0x1F}};

writes operator+(writes a, const writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

writes values_of(const std::vector<sim::port_record>& records) {
    writes out;
    for (const sim::port_record& r : records) {
        out.emplace_back(r.port, r.value);
    }
    return out;
}

// The last value written to a register, or -1 when it was never written.
int last_value(const std::vector<sim::port_record>& records, std::uint16_t port) {
    int value = -1;
    for (const sim::port_record& r : records) {
        if (r.port == port) {
            value = r.value;
        }
    }
    return value;
}

std::vector<std::string> directory_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct configurator_run : ::testing::Test {
    test_files::scratch_directory dir;
    sim::run_result run(const std::string& input) {
        configurator::pair = {};
        return sim::run(configurator::configurator_main, input);
    }
};

// One wire found: the probe's questions, writes and result.
struct probe_result {
    std::optional<light_channel> found;
    std::string console;
    writes written;
};

probe_result probe(const std::string& input) {
    std::istringstream lines(input);
    std::ostringstream console;
    sim::start({&lines, &console, nullptr, {}});
    std::optional<light_channel> found = configurator::probe_wire();
    return {found, console.str(), values_of(sim::writes())};
}

TEST(ProbeWire, EachStepAnnouncesItsPinAndWritesItsValue) {
    for (int i = 0; i < ALL_STEPS; ++i) {
        SCOPED_TRACE("yes at pin " + std::to_string(STEPS[i].pin));
        probe_result r = probe(std::string(static_cast<std::size_t>(i), '\n') + "y\n");
        ASSERT_TRUE(r.found);
        EXPECT_EQ(*r.found, STEPS[i].found);
        EXPECT_EQ(r.console, probe_text(i + 1));
        EXPECT_EQ(r.written, probe_writes(i + 1));
    }
}

TEST(ProbeWire, ThirteenNosFindNoLineAndLeaveBothRegistersDark) {
    probe_result r = probe(std::string(13, '\n') + "y\n"); // a fourteenth answer is not asked for
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.console, no_line_text());
    EXPECT_EQ(r.written, probe_writes(ALL_STEPS));
}

TEST(ProbeWire, OnlyALowerCaseYFirstIsYes) {
    struct answer_case {
        const char* answer;
        bool yes;
    };
    const answer_case cases[] = {
        {"y", true},   {"yes", true}, {"y  ", true}, {"yn", true},  {"Y", false},   {"YES", false},
        {" y", false}, {"", false},   {"n", false},  {"no", false}, {"\ty", false}, {"x y", false},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
        // A yes ends the probe at pin 9; a no goes on to pin 8, answered yes.
        probe_result r = probe(std::string(c.answer) + "\ny\n");
        ASSERT_TRUE(r.found);
        EXPECT_EQ(*r.found, c.yes ? STEPS[0].found : STEPS[1].found);
        EXPECT_EQ(r.console, probe_text(c.yes ? 1 : 2));
    }
}

TEST(ProbeWire, EndOfInputAnswersNo) {
    probe_result none = probe("");
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.console, no_line_text());
    EXPECT_EQ(none.written, probe_writes(ALL_STEPS));

    // Input running out in the control phase: the remaining questions are no.
    probe_result part = probe(std::string(9, '\n'));
    EXPECT_FALSE(part.found);
    EXPECT_EQ(part.console, no_line_text());
}

struct assignment_case {
    const char* name;
    std::uint16_t first_port;
    int first_pin;
    std::uint16_t second_port;
    int second_pin;
    bool left_first;     // which message
    const char* numbers; // the file's four value lines
    channel_pair pair;
};

TEST_F(configurator_run, EyeAssignment) {
    const assignment_case cases[] = {
        {"data 4 then data 3", 0x378, 4, 0x378, 3, true, "888\n4\n888\n2\n", {{888, 4}, {888, 2}}},
        {"data 2 then control 17",
         0x378,
         2,
         0x37A,
         17,
         false,
         "890\n8\n888\n1\n",
         {{890, 8}, {888, 1}}},
        {"control 1 then data 8",
         0x37A,
         1,
         0x378,
         8,
         true,
         "890\n1\n888\n64\n",
         {{890, 1}, {888, 64}}},
        {"the same wire twice",
         0x378,
         4,
         0x378,
         4,
         false,
         "888\n4\n888\n4\n",
         {{888, 4}, {888, 4}}},
        {"data 3 then data 4", 0x378, 3, 0x378, 4, false, "888\n4\n888\n2\n", {{888, 4}, {888, 2}}},
        {"control 17 then control 10",
         0x37A,
         17,
         0x37A,
         10,
         false,
         "890\n16\n890\n8\n",
         {{890, 16}, {890, 8}}},
        {"control 10 then control 1",
         0x37A,
         10,
         0x37A,
         1,
         true,
         "890\n16\n890\n1\n",
         {{890, 16}, {890, 1}}},
        {"data 9 then control 1",
         0x378,
         9,
         0x37A,
         1,
         false,
         "890\n1\n888\n128\n",
         {{890, 1}, {888, 128}}},
    };
    for (const assignment_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("zor.cfg");
        int first = step_of(c.first_port, c.first_pin);
        int second = step_of(c.second_port, c.second_pin);
        testing::internal::CaptureStderr();
        auto r = run("\n\n\n" + yes_at(c.first_port, c.first_pin) + "\n" +
                     yes_at(c.second_port, c.second_pin));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 0);
        // The same wire twice: the file as always, and a note that both eyes share it.
        EXPECT_EQ(err, c.pair.left == c.pair.right
                           ? "pulsarion: both eyes are on one line (888 4 in zor.cfg): the same "
                             "wire was found twice, so alternating sessions light both eyes "
                             "together. Run the configurator again with a second wire for the "
                             "other LED.\n"
                           : "");
        EXPECT_EQ(r.console, PAGES + probe_text(first + 1) + NEW_WIRE + probe_text(second + 1) +
                                 (c.left_first ? LEFT_FIRST : RIGHT_FIRST) + CREATED);
        EXPECT_EQ(test_files::read_file("zor.cfg"), COMMENTS + c.numbers);
        EXPECT_EQ(configurator::pair, c.pair);
        EXPECT_EQ(values_of(r.writes),
                  ALL_OFF + ALL_ON + probe_writes(first + 1) + probe_writes(second + 1) + ALL_OFF);
    }
}

TEST_F(configurator_run, WholeDialogueOfTheExampleFile) {
    // The pauses take any line.
    auto r = run("go\nnext\n \n\n\nn\nno\nN\ny\n1\n\n\n\nY\n \n y\nyes\n");
    EXPECT_EQ(r.status, 0);
    std::string expected = PAGES;
    expected += DATA_HEADING;
    for (int pin : {9, 8, 7, 6, 5, 4}) {
        expected += question(pin);
    }
    expected += NEW_WIRE;
    expected += DATA_HEADING;
    for (int pin : {9, 8, 7, 6, 5, 4, 3}) {
        expected += question(pin);
    }
    expected += LEFT_FIRST + CREATED;
    EXPECT_EQ(r.console, expected);
    const writes expected_writes = {{0x378, 0},   {0x37A, 0},  {0x378, 0xFF}, {0x37A, 0x1F},
                                    {0x378, 127}, {0x378, 63}, {0x378, 31},   {0x378, 15},
                                    {0x378, 7},   {0x378, 3},  {0x378, 127},  {0x378, 63},
                                    {0x378, 31},  {0x378, 15}, {0x378, 7},    {0x378, 3},
                                    {0x378, 1},   {0x378, 0},  {0x37A, 0}};
    EXPECT_EQ(values_of(r.writes), expected_writes);
    std::string file = test_files::read_file("zor.cfg");
    EXPECT_EQ(file, "; DO NOT EDIT\n; This file is generated by the ZOR configurator.\n"
                    "888\n4\n888\n2\n");
    EXPECT_EQ(file.size(), 76u);
    EXPECT_EQ(r.end_us, 0u); // nothing waits
}

TEST_F(configurator_run, FileIsReadBackIntoTheSamePair) {
    const std::pair<std::uint16_t, int> wires[][2] = {{{0x378, 4}, {0x378, 3}},
                                                      {{0x378, 2}, {0x37A, 17}},
                                                      {{0x37A, 10}, {0x37A, 14}},
                                                      {{0x378, 9}, {0x378, 9}}};
    for (const auto& w : wires) {
        auto r = run("\n\n\n" + yes_at(w[0].first, w[0].second) + "\n" +
                     yes_at(w[1].first, w[1].second));
        ASSERT_EQ(r.status, 0);
        std::ostringstream console;
        sim::start({nullptr, &console, nullptr, {}});
        channel_pair back = DEFAULT_PAIR;
        load_channels(back);
        EXPECT_EQ(console.str(), "\n\xE2\x96\xA0 ZOR configuration: [loaded]\n");
        EXPECT_EQ(back, configurator::pair);
        EXPECT_NE(back, DEFAULT_PAIR);
    }
}

TEST_F(configurator_run, NoLineFoundWritesNothing) {
    const std::string old = "; DO NOT EDIT\n;\n890\n2\n888\n16\n";
    test_files::write_file("zor.cfg", old);
    auto r = run(std::string(3 + 13, '\n'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, PAGES + no_line_text());
    EXPECT_EQ(values_of(r.writes), ALL_OFF + ALL_ON + probe_writes(ALL_STEPS));
    EXPECT_EQ(test_files::read_file("zor.cfg"), old);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zor.cfg"});
    EXPECT_EQ(last_value(r.writes, 0x378), 0);
    EXPECT_EQ(last_value(r.writes, 0x37A), 0);
}

TEST_F(configurator_run, NoLineFoundForTheSecondWireWritesNothing) {
    auto r = run("\n\n\ny\n\n" + std::string(13, '\n'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, PAGES + probe_text(1) + NEW_WIRE + no_line_text());
    EXPECT_EQ(values_of(r.writes), ALL_OFF + ALL_ON + probe_writes(1) + probe_writes(ALL_STEPS));
    EXPECT_TRUE(directory_entries().empty());
}

TEST_F(configurator_run, EndOfInputRunsOnToTheFailure) {
    auto none = run("");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.console, PAGES + no_line_text());
    EXPECT_EQ(values_of(none.writes), ALL_OFF + ALL_ON + probe_writes(ALL_STEPS));
    EXPECT_TRUE(directory_entries().empty());

    // Input ending after the first wire was found: the pause before the second
    // probe returns at once and the second probe finds nothing.
    auto after_first = run("\n\n\n\n\ny\n");
    EXPECT_EQ(after_first.status, 0);
    EXPECT_EQ(after_first.console, PAGES + probe_text(3) + NEW_WIRE + no_line_text());
    EXPECT_TRUE(directory_entries().empty());
}

TEST_F(configurator_run, UnwritableDestinationEndsWithStatusOne) {
    fs::create_directory("zor.cfg");
    auto r = run("\n\n\n" + yes_at(0x378, 4) + "\n" + yes_at(0x378, 3));
    EXPECT_EQ(r.status, 1);
    std::string before = PAGES + probe_text(6) + NEW_WIRE + probe_text(7) + LEFT_FIRST;
    ASSERT_EQ(r.console.substr(0, before.size()), before);
    std::string message = r.console.substr(before.size());
    EXPECT_EQ(message, NOT_WRITTEN + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(r.console.find("successfully"), std::string::npos);
    EXPECT_TRUE(fs::is_directory("zor.cfg"));
    EXPECT_TRUE(fs::is_empty("zor.cfg"));
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zor.cfg"}); // no temporary file
    // The port is darkened as after a file written.
    EXPECT_EQ(values_of(r.writes), ALL_OFF + ALL_ON + probe_writes(6) + probe_writes(7) + ALL_OFF);
}

TEST_F(configurator_run, UnwritableDirectoryKeepsTheOldFile) {
    const std::string old = "; DO NOT EDIT\n;\n890\n2\n888\n16\n";
    test_files::write_file("zor.cfg", old);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    int probe_fd = open("probe", O_CREAT | O_WRONLY, 0600);
    if (probe_fd >= 0) {
        close(probe_fd);
        unlink("probe");
        GTEST_SKIP() << "permissions do not hold for this user (root)";
    }
    auto r = run("\n\n\n" + yes_at(0x378, 4) + "\n" + yes_at(0x378, 3));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(NOT_WRITTEN), std::string::npos);
    EXPECT_EQ(r.console.find("successfully"), std::string::npos);
    EXPECT_EQ(test_files::read_file("zor.cfg"), old);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"zor.cfg"});
}

} // namespace
