/*
 * Drives the simulated platform through its port, sleep, console, line and key calls, and checks
 * what it records. Each test hands sim::start its input lines, console, trace stream and scheduled
 * keys, with null for a stream it does not need, then compares the clock, the trace text, the
 * write records or the console output. The simulation's state is shared by all these calls, so the
 * expectations rely on start bringing the clock back to 0 and emptying the records.
 */
#include "platform.h"
#include "sim_platform.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

TEST(Sim, OnlySleepMovesTheClock) {
    std::istringstream lines("a\n");
    std::ostringstream console;
    sim::start({&lines, &console, nullptr, {}});
    port_write(0x378, 1);
    console_write("x");
    std::string line;
    read_line(line);
    EXPECT_EQ(sim::now_us(), 0u);
    sleep_ms(1500);
    sleep_ms(0);
    sleep_ms(65535);
    // 67,035 ms is 67,035,000 us: the port write, the console write and the line read add nothing,
    // and a sleep of 0 is allowed.
    EXPECT_EQ(sim::now_us(), (1500u + 65535u) * 1000u);
}

TEST(Sim, TraceLines) {
    std::ostringstream trace;
    sim::start({nullptr, nullptr, &trace, {}});
    port_write(0x378, 0);
    sleep_ms(62);
    port_write(0x37A, 0x1F);
    port_write(0xFFFF, 0xFF);
    // Microseconds first, then the port in four lower-case hex digits and the value in two, so
    // 0x37A appears as 0x037a.
    EXPECT_EQ(trace.str(), "0 0x0378 0x00\n62000 0x037a 0x1f\n62000 0xffff 0xff\n");
    // Asserted, not expected, because the next check indexes into the records.
    ASSERT_EQ(sim::writes().size(), 3u);
    EXPECT_EQ(sim::writes()[1].at_us, 62000u);
}

// A device that dims by itself takes level writes, traced in their own
// lines; the plain writes keep theirs.
TEST(Sim, LevelWritesOnAPwmDeviceHaveLinesOfTheirOwn) {
    std::ostringstream trace;
    sim::start({nullptr, nullptr, &trace, {}});
    std::string problem;
    ASSERT_TRUE(choose_device("pwm:pwmchip0:0,1", problem));
    // The call also sets the scale: the level writes after it are traced out of 50,000, until the
    // call with 1000 makes it 1,000,000.
    EXPECT_EQ(dimming_steps(0), 50'000u);
    port_write(0x378, 0x01);
    sleep_us(250);
    // A quarter of full on bit 1 alone; bit 0 stays lit from the plain write, so the record's
    // value is 0x03.
    port_write_level(0x378, 0x02, 12'500);
    port_write_level(0x378, 0x01, 0);
    EXPECT_EQ(dimming_steps(1000), 1'000'000u);
    port_write_level(0x378, 0x03, 2'000'000); // above full is full
    port_write(0x378, 0x00);
    EXPECT_EQ(trace.str(), "0 0x0378 0x01\n"
                           "250 0x0378 level 0x02 12500/50000\n"
                           "250 0x0378 level 0x01 0/50000\n"
                           "250 0x0378 level 0x03 1000000/1000000\n"
                           "250 0x0378 0x00\n");
    const std::vector<sim::port_record>& w = sim::writes();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].steps, 0u); // a plain write
    // Each record also says which bits are lit at all.
    EXPECT_EQ((std::vector<unsigned>{w[1].value, w[2].value, w[3].value}),
              (std::vector<unsigned>{0x03, 0x02, 0x03}));
    EXPECT_EQ(w[1].mask, 0x02);
    EXPECT_EQ(w[1].level, 12'500u);
    EXPECT_EQ(w[1].steps, 50'000u);
    EXPECT_EQ(w[3].level, 1'000'000u);
}

// Elsewhere a level write is the port write it becomes: the register as last
// written, its bits lit at any level above 0.
TEST(Sim, LevelWritesElsewhereAreTheirPortWrites) {
    for (const char* device : {"parport", "gpio:gpiochip0:17,27"}) {
        SCOPED_TRACE(device);
        std::ostringstream trace;
        // Started anew for each device, since the trace stream is new and its times must count
        // from 0 again.
        sim::start({nullptr, nullptr, &trace, {}});
        std::string problem;
        ASSERT_TRUE(choose_device(device, problem));
        EXPECT_EQ(dimming_steps(0), 0u);
        EXPECT_EQ(dimming_steps(20'000), 0u);
        port_write(0x378, 0x04);
        port_write_level(0x378, 0x02, 1);
        port_write_level(0x378, 0x04, 0);
        // Each port keeps its own register: 0x378 goes 0x04, 0x06, 0x02, while 0x37A starts from 0
        // and becomes 0x01.
        port_write_level(0x37A, 0x01, 70'000);
        EXPECT_EQ(trace.str(), "0 0x0378 0x04\n0 0x0378 0x06\n0 0x0378 0x02\n0 0x037a 0x01\n");
        EXPECT_EQ(sim::writes().back().steps, 0u);
    }
}

TEST(Sim, LinesAndEndOfInput) {
    // Covers a carriage return to drop, an empty line that still counts as read, and a last line
    // with no newline.
    std::istringstream lines("one\r\n\ntwo");
    sim::start({&lines, nullptr, nullptr, {}});
    std::string line;
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(read_line(line));
    EXPECT_FALSE(key_waiting()); // input lines are never keys
}

TEST(Sim, KeysComeAtTheirTimeInOrder) {
    // Same time: command-line order; otherwise time order.
    sim::start({nullptr,
                nullptr,
                nullptr,
                {sim::key_at(2, 'b'), sim::key_at(1, 'a'), sim::key_at(2, 'c')}});
    EXPECT_FALSE(key_waiting());
    // key_at takes seconds: at 999 ms the key set for 1 is not there yet, at 1000 ms it is.
    sleep_ms(999);
    EXPECT_FALSE(key_waiting());
    sleep_ms(1);
    ASSERT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 'a');
    EXPECT_FALSE(key_waiting());
    sleep_ms(1000);
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'c');
    EXPECT_FALSE(key_waiting());
    // With no key left, read_key returns 0 instead of waiting.
    EXPECT_EQ(read_key(), 0);
}

TEST(Sim, WaitingKeysAreTypedBeforeTheLine) {
    std::istringstream lines("rest\nnext\n");
    sim::start({&lines,
                nullptr,
                nullptr,
                {sim::key_at(0, '2'), sim::key_at(0, '4'), sim::key_at(5, 'x')}});
    std::string line;
    // Only the keys already due join the line; 'x', set for 5 s, has to wait for the sleep below.
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "24rest");
    sleep_ms(5000);
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "xnext");
}

TEST(Sim, EnterAmongTheKeysEndsTheLine) {
    std::istringstream lines("later\n");
    sim::start(
        {&lines, nullptr, nullptr, {sim::key_at(0, '1'), sim::key_at(0, 13), sim::key_at(0, 'q')}});
    std::string line;
    ASSERT_TRUE(read_line(line));
    // Key 13 ends the line before the input stream is touched, so "later" is still there for the
    // next read, behind the waiting 'q'.
    EXPECT_EQ(line, "1");
    EXPECT_TRUE(key_waiting());
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "qlater");
}

TEST(Sim, EchoShowsEachLineOnceRead) {
    std::istringstream lines("one\r\n\n");
    std::ostringstream console;
    sim::setup config{&lines, &console, nullptr, {sim::key_at(0, 'k'), sim::key_at(0, 13)}};
    config.echo = true;
    sim::start(std::move(config));
    std::string line;
    console_write("> ");
    ASSERT_TRUE(read_line(line)); // the keys
    ASSERT_TRUE(read_line(line));
    ASSERT_TRUE(read_line(line));
    EXPECT_FALSE(read_line(line));
    // The echo adds a plain newline to each line, typed or read, even an empty one; the failed
    // read at the end shows nothing.
    EXPECT_EQ(console.str(), "> k\none\n\n");
}

TEST(Sim, KeysAloneMakeALineAtEndOfInput) {
    sim::start({nullptr, nullptr, nullptr, {sim::key_at(0, 'q')}});
    std::string line;
    // A null line stream acts as input at its end, yet the waiting key still makes one successful
    // read.
    ASSERT_TRUE(read_line(line));
    EXPECT_EQ(line, "q");
    EXPECT_FALSE(read_line(line));
}

} // namespace
