// The oracle against calls worked out by hand.
#include "trace_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calls = std::vector<std::string>;

TEST(trace_oracle, TheTraceIsItsWritesInOrder) {
    const std::vector<oracle::port_write> writes =
        oracle::writes_of("0 0x0378 0x00\n15 0x037a 0x0b\nnot a write\n2000000 0x0300 0xff\n"
                          "2000001 0x0378 level 0x02 25000/50000\n");
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].port, 0x37Au);
    EXPECT_EQ(writes[1].value, 0x0Bu);
    EXPECT_FALSE(writes[1].level_write);
    EXPECT_EQ(writes[2].port, 0x300u);
    EXPECT_EQ(writes[2].value, 0xFFu);
    EXPECT_TRUE(writes[3].level_write);
    EXPECT_EQ(writes[3].port, 0x378u);
    EXPECT_EQ(writes[3].value, 0x02u);
    EXPECT_EQ(writes[3].level, 25000u);
    EXPECT_EQ(writes[3].steps, 50000u);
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

// The calls of one channel's setting up and giving back, for a fresh chip.
calls taken(const std::string& n) {
    return {"export " + n + "\n",
            "open pwm" + n + "/duty_cycle\n",
            "open pwm" + n + "/period\n",
            "open pwm" + n + "/enable\n",
            "pwm" + n + "/period 50000\n",
            "open pwm" + n + "/polarity\n",
            "pwm" + n + "/polarity normal\n",
            "close pwm" + n + "/polarity\n",
            "pwm" + n + "/enable 1\n"};
}

calls given_back(const std::string& n) {
    return {"pwm" + n + "/enable 0\n", "close pwm" + n + "/duty_cycle\n",
            "close pwm" + n + "/period\n", "close pwm" + n + "/enable\n", "unexport " + n + "\n"};
}

calls joined(std::initializer_list<calls> parts) {
    calls all;
    for (const calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(trace_oracle, PwmChannels) {
    const pwm_choice two{.chip = "tree/pwmchip0", .channels = {3, 0}, .channel_count = 2};
    const calls open{"open export\n", "open unexport\n"};
    const calls close_export{"close export\n"};
    const calls close_unexport{"close unexport\n"};
    // clang-format off
    const std::pair<const char*, calls> rows[] = {
        // No write to the data register, no call.
        {"", {}},
        {"0 0x037a 0x1f\n", {}},
        // Only what changes: bit 0 is channel 3, bit 1 channel 0.
        {"0 0x0378 0x00\n1 0x0378 0x01\n2 0x0378 0x03\n3 0x0300 0xff\n4 0x0378 0x03\n"
         "5 0x0378 0x02\n",
         joined({open, taken("3"), taken("0"), close_export,
                 {"pwm3/duty_cycle 50000\n", "pwm0/duty_cycle 50000\n", "pwm3/duty_cycle 0\n"},
                 given_back("3"), {"pwm0/duty_cycle 0\n"}, given_back("0"), close_unexport})},
        // Levels: at most the period; each eye its own.
        {"0 0x0378 level 0x01 20000/50000\n1 0x0378 level 0x02 60000/50000\n"
         "2 0x0378 level 0x03 20000/50000\n3 0x0378 0x00\n",
         joined({open, taken("3"), taken("0"), close_export,
                 {"pwm3/duty_cycle 20000\n", "pwm0/duty_cycle 50000\n", "pwm0/duty_cycle 20000\n",
                  "pwm3/duty_cycle 0\n", "pwm0/duty_cycle 0\n"},
                 given_back("3"), given_back("0"), close_unexport})},
        // A shorter carrier: the duty before the period, the other channel at
        // its share; a longer one: the period first.
        {"0 0x0378 0x02\n1 0x0378 level 0x01 1000/10000\n2 0x0378 level 0x01 4000/20000\n",
         joined({open, taken("3"), taken("0"), close_export,
                 {"pwm0/duty_cycle 50000\n",
                  "pwm3/duty_cycle 1000\n", "pwm3/period 10000\n",
                  "pwm0/duty_cycle 10000\n", "pwm0/period 10000\n",
                  "pwm3/period 20000\n", "pwm3/duty_cycle 4000\n",
                  "pwm0/period 20000\n", "pwm0/duty_cycle 20000\n",
                  "pwm3/duty_cycle 0\n"},
                 given_back("3"), {"pwm0/duty_cycle 0\n"}, given_back("0"), close_unexport})},
    };
    // clang-format on
    for (const auto& [trace, expected] : rows) {
        SCOPED_TRACE(trace);
        EXPECT_EQ(oracle::pwm_calls(oracle::writes_of(trace), two), expected);
    }
}

} // namespace
