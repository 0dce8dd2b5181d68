/*
 * Feeds typed lines to whole runs of the player's menu and compares the console text and port
 * writes with exact expectations. Each test starts in a fresh directory, so the player finds no
 * configuration unless the test writes zor.cfg before the run. The expected console is joined from
 * the shared strings in printing order. Port records count from the player's start, so the two
 * darkening writes come first.
 */
#include "flash_run.h"
#include "menu.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

const std::string BANNER =
    "\n\n             P u l s a r i o n  .:.  ii.0.alpha4.2  .:.  Summer 1998\n"
    "             -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
    "\n\n  [1]=LightsOn  [2]=Stroboscopy  [3]=Delta Force  [4]=Quick Theta"
    "  [5]=Plastik\n\nMode of frazzle? (q=quit): ";
const std::string MISSING = "\n\xE2\x96\xA0 ZOR configuration NOT found!\n"
                            "  Defaulting to monoscopic Pulsarion I mode.\n";
// The two messages run together because typed input, including its line end, is not echoed to the
// console.
const std::string LIGHTS = "\nLights [ON]   (press enter to end)Lights [OFF]";

struct player_run : player_dialogue {};

TEST_F(player_run, QuitsOnEitherCase) {
    for (const char* input : {"q\n", "Q\n", "quit\n"}) {
        auto r = run(input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, MISSING + BANNER);
    }
}

TEST_F(player_run, StartsByDarkeningBothRegisters) {
    auto r = run("q\n");
    ASSERT_EQ(r.writes.size(), 2u);
    EXPECT_EQ(r.writes[0].port, 0x378);
    EXPECT_EQ(r.writes[1].port, 0x37A);
    // The OR is 0 only when both values are 0.
    EXPECT_EQ(r.writes[0].value | r.writes[1].value, 0);
}

TEST_F(player_run, EndOfInputAtTheMenuEndsTheLine) {
    auto r = run("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, MISSING + BANNER + "\n");
}

TEST_F(player_run, OnlyTheFirstCharacterCounts) {
    // "12" counts as 1 and the empty line ends the lights. " 1" starts with a space and 9 is no
    // mode, so each only brings the menu back.
    auto r = run("12\n\n 1\n9\nq\n");
    EXPECT_EQ(r.console, MISSING + BANNER + LIGHTS + BANNER + BANNER + BANNER);
}

TEST_F(player_run, LightsOnWithTheDefaultPair) {
    auto r = run("1\nanything\nq\n");
    EXPECT_EQ(r.console, MISSING + BANNER + LIGHTS + BANNER);
    ASSERT_EQ(r.writes.size(), 5u);
    // With this pair, darkening writes 0 to 0x378 twice, and both writes are in the record.
    const std::pair<int, int> expected[] = {
        {0x378, 0}, {0x37A, 0}, {0x378, 0xFF}, {0x378, 0}, {0x378, 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.writes[i].port, expected[i].first);
        EXPECT_EQ(r.writes[i].value, expected[i].second);
    }
}

TEST_F(player_run, LightsOnWithALoadedPair) {
    // The ports are in decimal, each followed by its mask: 890 is 0x37A and 888 is 0x378. The
    // writes go to 0x378 first, although the file names it second.
    test_files::write_file("zor.cfg", "890\n1\n888\n64\n");
    auto r = run("1\n\nq\n");
    EXPECT_EQ(r.console, "\n\xE2\x96\xA0 ZOR configuration: [loaded]\n" + BANNER + LIGHTS + BANNER);
    ASSERT_EQ(r.writes.size(), 6u);
    EXPECT_EQ(r.writes[2].port, 0x378);
    EXPECT_EQ(r.writes[2].value, 64);
    EXPECT_EQ(r.writes[3].port, 0x37A);
    EXPECT_EQ(r.writes[3].value, 1);
    EXPECT_EQ(r.writes[4].port, 0x378);
    EXPECT_EQ(r.writes[5].port, 0x37A);
}

TEST_F(player_run, EndOfInputDuringLightsOnCountsAsEnter) {
    auto r = run("1\n");
    // The lights end as if Enter had come, then the menu meets the end of input itself and adds
    // the newline.
    EXPECT_EQ(r.console, MISSING + BANNER + LIGHTS + BANNER + "\n");
    EXPECT_EQ(r.writes.back().value, 0);
}

} // namespace
