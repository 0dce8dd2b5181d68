// The oracle against calls worked out by hand.
#include "trace_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calls = std::vector<std::string>;

TEST(trace_oracle, TheTraceIsItsWritesInOrder) {
    const std::vector<oracle::port_write> writes =
        oracle::writes_of("0 0x0378 0x00\n15 0x037a 0x0b\nnot a write\n2000000 0x0300 0xff");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].port, 0x37Au);
    EXPECT_EQ(writes[1].value, 0x0Bu);
    EXPECT_EQ(writes[2].port, 0x300u);
    EXPECT_EQ(writes[2].value, 0xFFu);
}

TEST(trace_oracle, ParallelPorts) {
    struct row {
        const char* trace;
        std::vector<unsigned> bases;
        int chosen;
        calls expected;
    };
    // clang-format off
    const row rows[] = {
        // No write, no call.
        {"", {0x378}, -1, {}},
        // Only an address of no register: looked for, nothing opened.
        {"0 0x0300 0x01\n", {0x378}, -1, {"find\n", "free\n"}},
        // The control register as line levels: bits 0, 1 and 3 flipped, 4 to 7 left out.
        {"0 0x0378 0x5a\n1 0x037a 0xf5\n", {0x378}, -1,
         {"find\n", "open 0x0378\n", "claim 0x0378\n", "data 0x0378 0x5a\n",
          "control 0x0378 0x0e\n", "release 0x0378\n", "close 0x0378\n", "free\n"}},
        // 0x378 names the chosen card; another port by its own base.
        {"0 0x0378 0x01\n1 0x0278 0x02\n2 0xecda 0x00\n", {0x278, 0xecd8}, 1,
         {"find\n", "open 0xecd8\n", "claim 0xecd8\n", "data 0xecd8 0x01\n",
          "open 0x0278\n", "claim 0x0278\n", "data 0x0278 0x02\n", "control 0xecd8 0x0b\n",
          "release 0x0278\n", "close 0x0278\n", "release 0xecd8\n", "close 0xecd8\n", "free\n"}},
        // Not chosen: the one at 0x378, else the first.
        {"0 0x037a 0x00\n", {0x278, 0x378}, -1,
         {"find\n", "open 0x0378\n", "claim 0x0378\n", "control 0x0378 0x0b\n",
          "release 0x0378\n", "close 0x0378\n", "free\n"}},
        {"0 0x0378 0x00\n", {0xecd8}, -1,
         {"find\n", "open 0xecd8\n", "claim 0xecd8\n", "data 0xecd8 0x00\n",
          "release 0xecd8\n", "close 0xecd8\n", "free\n"}},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.trace);
        EXPECT_EQ(oracle::parallel_port_calls(oracle::writes_of(r.trace), {r.bases, r.chosen}),
                  r.expected);
    }
}

TEST(trace_oracle, GpioLines) {
    gpio_choice three{.chip = "0", .lines = {5, 6, 13}, .line_count = 3};
    EXPECT_EQ(oracle::gpio_calls(oracle::writes_of("0 0x037a 0x1f\n"), three), calls{});
    EXPECT_EQ(oracle::gpio_calls(oracle::writes_of("0 0x0378 0x00\n1 0x037a 0x1f\n"
                                                   "2 0x0378 0x05\n3 0x0300 0xff\n"),
                                 three),
              (calls{"open 0\n", "line 5\n", "line 6\n", "line 13\n",
                     "request 5,6,13 output pulsarion 0,0,0\n", "set 0,0,0\n", "set 1,0,1\n",
                     "release 5,6,13\n", "close\n"}));
}

} // namespace
