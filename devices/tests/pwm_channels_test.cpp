/*
 * Checks how data bits and levels become PWM duties on the listed channels of a chip. The carrier
 * conversion and the wording of the notes are checked directly; the rest goes through a router
 * that takes the channels at the first data or level write and then remembers their duties and
 * periods. A fake chip logs the calls as text in the order they arrive, because that order is part
 * of what is checked. Reading the log through asked also empties it, so each comparison covers
 * only the calls since the last one.
 */
#include "pwm_channels.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using calls = std::vector<std::string>;

// The period is 1,000,000,000 / hz with the fraction cut off: 44,100 Hz gives 22,675.7, so 22,675.
// Rates are held between 100 Hz and 1 MHz, so 99 Hz gives the same as 100. Zero, negative and NaN
// rates give the default of 50,000 ns, which is 20 kHz.
TEST(CarrierPeriod, WholeNanosecondsWithinTheLimits) {
    const std::pair<float, std::uint32_t> cases[] = {
        {20'000, 50'000},  {0, 50'000},       {-5, 50'000},
        {NAN, 50'000},     {1000, 1'000'000}, {3000, 333'333}, // truncated
        {100, 10'000'000}, {99, 10'000'000},  {1'000'000, 1000},
        {5e6f, 1000},      {INFINITY, 1000},  {44'100, 22'675},
    };
    for (const auto& [hz, ns] : cases) {
        EXPECT_EQ(carrier_period_ns(hz), ns) << hz << " Hz";
    }
}

// The position in channels is the data bit that drives the channel, so bit 0 drives channel 0 and
// bit 1 drives channel 1.
pwm_choice two_channels() {
    pwm_choice choice;
    choice.chip = "pwmchip0";
    choice.channels[0] = 0;
    choice.channels[1] = 1;
    choice.channel_count = 2;
    return choice;
}

// The advice depends on more than the kind of failure: a permission error leads to the group,
// other errors to the driver, and a refused period to the carrier while a refused polarity does
// not.
TEST(PwmTroubleNote, SaysWhatFailedAndWhatToDo) {
    struct note_case {
        pwm_failure what;
        int error;
        unsigned channel;
        // 0 means that the number of channels is not known, and the note then leaves out the
        // range. With 1 the range reads 0 to 0.
        unsigned chip_channels;
        const char* file;
        const char* value;
        const char* note;
    };
    const note_case cases[] = {
        {pwm_failure::no_chip, ENOENT, 0, 0, "", "",
         "pulsarion: no PWM chip pwmchip0 here (no /sys/class/pwm/pwmchip0); the LEDs stay dark. "
         "List the chips with ls /sys/class/pwm; a Raspberry Pi needs its pwm-2chan overlay "
         "(docs/devices.md).\n"},
        {pwm_failure::not_a_chip, ENOENT, 0, 0, "", "",
         "pulsarion: /sys/class/pwm/pwmchip0 is not a PWM chip (it has no export file); the LEDs "
         "stay dark. Name a chip of /sys/class/pwm, such as pwm:pwmchip0:0,1.\n"},
        {pwm_failure::cannot_export, EACCES, 0, 0, "", "",
         "pulsarion: cannot export the PWM channels 0,1 of pwmchip0 (Permission denied); the "
         "LEDs stay dark. Join the gpio group (sudo usermod -aG gpio $USER, and log in again) or "
         "run as root.\n"},
        {pwm_failure::cannot_export, EIO, 0, 0, "", "",
         "pulsarion: cannot export the PWM channels 0,1 of pwmchip0 (Input/output error); the "
         "LEDs stay dark. Check the chip's driver (dmesg).\n"},
        {pwm_failure::no_channel, ENODEV, 1, 1, "", "",
         "pulsarion: the PWM chip pwmchip0 has no channel 1 (its channels are 0 to 0); the LEDs "
         "stay dark. Its number of channels is in /sys/class/pwm/pwmchip0/npwm.\n"},
        {pwm_failure::no_channel, ENODEV, 1, 0, "", "",
         "pulsarion: the PWM chip pwmchip0 has no channel 1; the LEDs stay dark. Its number of "
         "channels is in /sys/class/pwm/pwmchip0/npwm.\n"},
        {pwm_failure::busy, EBUSY, 1, 0, "", "",
         "pulsarion: PWM channel 1 of pwmchip0 is busy (a driver of the kernel holds it, such as "
         "the analogue audio or a fan); the LEDs stay dark. Choose another channel, or free it "
         "(sudo cat /sys/kernel/debug/pwm shows who holds it).\n"},
        {pwm_failure::not_there, EACCES, 0, 0, "duty_cycle", "",
         "pulsarion: PWM channel 0 of pwmchip0 was exported, but its duty_cycle file did not "
         "become writable (Permission denied) within 2 seconds; the LEDs stay dark. The "
         "package's udev rule gives the files to the gpio group (or plugdev): join it (sudo "
         "usermod -aG gpio $USER, and log in again) or run as root.\n"},
        {pwm_failure::not_there, ENOENT, 0, 0, "period", "",
         "pulsarion: PWM channel 0 of pwmchip0 was exported, but its period file did not appear "
         "within 2 seconds; the LEDs stay dark. Check the chip's driver (dmesg).\n"},
        {pwm_failure::cannot_set, EINVAL, 1, 0, "period", "50000",
         "pulsarion: setting up PWM channel 1 of pwmchip0 failed: writing 50000 to period "
         "(Invalid argument); the LEDs stay dark. The chip may not reach that carrier.\n"},
        {pwm_failure::cannot_set, EINVAL, 1, 0, "polarity", "normal",
         "pulsarion: setting up PWM channel 1 of pwmchip0 failed: writing normal to polarity "
         "(Invalid argument); the LEDs stay dark. Check the chip's driver (dmesg).\n"},
    };
    for (const note_case& c : cases) {
        pwm_trouble trouble;
        trouble.what = c.what;
        trouble.error = c.error;
        trouble.channel = c.channel;
        trouble.chip_channels = c.chip_channels;
        trouble.file = c.file;
        trouble.value = c.value;
        EXPECT_EQ(pwm_trouble_note(two_channels(), trouble), c.note);
    }
}

// The second argument is a mask with one bit for each listed channel: 0x02 names channel 1 alone,
// and 0x03 names both and turns the sentence to the plural.
TEST(PwmTakenOverNote, NamesTheChannelsTakenOver) {
    EXPECT_EQ(pwm_taken_over_note(two_channels(), 0x02),
              "pulsarion: PWM channel 1 of pwmchip0 was exported already (by another program, or "
              "by a run that was killed); pulsarion takes it over and unexports it at the end.\n");
    EXPECT_EQ(pwm_taken_over_note(two_channels(), 0x03),
              "pulsarion: the PWM channels 0,1 of pwmchip0 were exported already (by another "
              "program, or by a run that was killed); pulsarion takes them over and unexports "
              "them at the end.\n");
}

// Made-up channels, with what was asked of them, in order.
struct fake_chip {
    pwm_trouble failure; // what taking the channels gives; none: they are taken
    // A mask of the channels that were already exported, handed to the router only when taking
    // them succeeds.
    std::uint8_t taken_over = 0;
    // Holds each call as one line of text, so a single comparison checks the calls, their
    // arguments and their order.
    calls asked;
    std::vector<std::string> notes;
    int write_error = 0; // what each write gives from now on

    pwm_machine machine() { return {this, take, duty, period, drop, note}; }
    static fake_chip& of(void* context) { return *static_cast<fake_chip*>(context); }
    // Fills one of the two results: taken_over on success, trouble on failure. The call is logged
    // first, so a failed attempt is seen as well.
    static bool take(void* context, const pwm_choice& choice, std::uint32_t period_ns,
                     std::uint8_t& taken_over, pwm_trouble& trouble) {
        fake_chip& self = of(context);
        self.asked.push_back("take " + channel_list(choice) + " at " + std::to_string(period_ns));
        if (self.failure.what == pwm_failure::none) {
            taken_over = self.taken_over;
            return true;
        }
        trouble = self.failure;
        return false;
    }
    // The call is logged even when write_error makes it fail, so the log shows attempts and not
    // successes.
    static int duty(void* context, std::size_t i, std::uint32_t ns) {
        of(context).asked.push_back("duty " + std::to_string(i) + " " + std::to_string(ns));
        return of(context).write_error;
    }
    static int period(void* context, std::size_t i, std::uint32_t ns) {
        of(context).asked.push_back("period " + std::to_string(i) + " " + std::to_string(ns));
        return of(context).write_error;
    }
    static void drop(void* context) { of(context).asked.push_back("drop"); }
    static void note(void* context, std::string_view line) { of(context).notes.emplace_back(line); }
};

struct pwm_router_test : ::testing::Test {
    fake_chip fake;
    // No carrier is set here, so tests that do not change it see the default period of 50,000 ns.
    pwm_router router{two_channels()};

    void write(std::uint16_t address, std::uint8_t value) {
        pwm_route_write(router, fake.machine(), address, value);
    }
    // The mask picks channels by data bit, and the level is a duty in nanoseconds, not a share of
    // the period.
    void level(std::uint8_t mask, std::uint32_t at, std::uint16_t address = DATA_PORT) {
        pwm_route_level(router, fake.machine(), address, mask, at);
    }
    // What was asked since the last look.
    calls asked() { return std::exchange(fake.asked, {}); }
};

TEST_F(pwm_router_test, DataWritesSetOnlyTheDutiesThatChange) {
    write(CONTROL_PORT, 0); // all_off's control write needs no channel
    EXPECT_EQ(asked(), calls{});
    // The first data write takes the channels even when it lights nothing. They start dark, so no
    // duty has to be written for 0x00.
    write(DATA_PORT, 0x00);
    EXPECT_EQ(asked(), calls{"take 0,1 at 50000"});
    // Repeating 0x03 asks for nothing, and 0x02 changes only channel 0. In 0xFD bit 0 is set and
    // bit 1 is clear, so the two channels swap and the upper six bits have no effect.
    write(DATA_PORT, 0x03);
    write(DATA_PORT, 0x03);
    write(DATA_PORT, 0x02);
    write(DATA_PORT, 0xFD); // bits without a channel are ignored
    EXPECT_EQ(asked(),
              (calls{"duty 0 50000", "duty 1 50000", "duty 0 0", "duty 0 50000", "duty 1 0"}));
    EXPECT_TRUE(fake.notes.empty());
}

// None of these writes needs the chip, so the channels must not even be taken. The note for each
// address comes once, whatever the value.
TEST_F(pwm_router_test, WritesElsewhereAreNotedOnceAndNeverMade) {
    write(CONTROL_PORT, 0x1F);
    write(CONTROL_PORT, 0x01);
    write(0x300, 0x01);
    write(0x300, 0x00);
    // A level sent to the control address is dropped like a plain write, and that address has
    // already been noted.
    level(0x01, 10, CONTROL_PORT);
    EXPECT_EQ(asked(), calls{});
    EXPECT_EQ(fake.notes,
              (std::vector<std::string>{
                  "pulsarion: pwm:pwmchip0:0,1 has no control register; writes to 0x037a are "
                  "dropped. Only the listed channels light, as data bits 0, 1, ... (0x0378).\n",
                  "pulsarion: 0x0300 is not a register of pwm:pwmchip0:0,1; writes to it are "
                  "dropped (0x0378 is its data register, one bit for each listed channel).\n"}));
}

// Channels that could not be taken at first stay untried, even on reopen. That differs from
// channels that were taken and then lost, which reopen does try again.
TEST_F(pwm_router_test, ChannelsThatCannotBeTakenAreOneNoteAndNeverTriedAgain) {
    fake.failure.what = pwm_failure::busy;
    fake.failure.error = EBUSY;
    fake.failure.channel = 1;
    write(DATA_PORT, 0x00);
    write(DATA_PORT, 0x03);
    level(0x03, 100);
    pwm_route_reopen(router, fake.machine());
    EXPECT_EQ(asked(), calls{"take 0,1 at 50000"});
    ASSERT_EQ(fake.notes.size(), 1u);
    EXPECT_TRUE(fake.notes[0].starts_with("pulsarion: PWM channel 1 of pwmchip0 is busy"));
}

TEST_F(pwm_router_test, ChannelsTakenOverAreNoted) {
    fake.taken_over = 0x01;
    write(DATA_PORT, 0x00);
    EXPECT_EQ(fake.notes, std::vector<std::string>{pwm_taken_over_note(two_channels(), 0x01)});
}

TEST_F(pwm_router_test, ALostChipIsNotedOnceAndTakenAgainAtARunsStart) {
    write(DATA_PORT, 0x01);
    pwm_route_reopen(router, fake.machine()); // not lost: nothing
    fake.write_error = ENODEV;
    // Going from 0x01 to 0x02 would change both channels, but the first duty write fails and the
    // rest is given up. The log therefore shows duty 0 0 and nothing for channel 1, nor for the
    // writes after it.
    write(DATA_PORT, 0x02);
    write(DATA_PORT, 0x01);
    level(0x03, 7);
    EXPECT_EQ(asked(), (calls{"take 0,1 at 50000", "duty 0 50000", "duty 0 0"}));
    EXPECT_EQ(fake.notes, std::vector<std::string>{pwm_lost_note(two_channels(), ENODEV)});
    fake.notes.clear();
    // Back: taken again at the same carrier, all dark, then written as asked.
    fake.write_error = 0;
    // The old channels are dropped before they are taken again. The remembered duties go back to
    // dark as well, or the write of 0x01 could be skipped as unchanged and leave the LED off.
    pwm_route_reopen(router, fake.machine());
    write(DATA_PORT, 0x01);
    EXPECT_EQ(asked(), (calls{"drop", "take 0,1 at 50000", "duty 0 50000"}));
    EXPECT_EQ(fake.notes, std::vector<std::string>{pwm_back_note(two_channels())});
    // Taken again in vain: quietly, until the next run.
    fake.notes.clear();
    fake.write_error = EIO;
    // Only channel 0 is lit, so turning it off is the single call that meets the error and marks
    // the chip as lost again.
    write(DATA_PORT, 0x00);
    fake.failure.what = pwm_failure::no_chip;
    fake.failure.error = ENOENT;
    pwm_route_reopen(router, fake.machine());
    write(DATA_PORT, 0x01);
    // The failed attempt leaves the lost note as the only one: the reason no_chip is not noted,
    // and the last data write asks for nothing.
    EXPECT_EQ(asked(), (calls{"duty 0 0", "drop", "take 0,1 at 50000"}));
    EXPECT_EQ(fake.notes, std::vector<std::string>{pwm_lost_note(two_channels(), EIO)});
}

TEST_F(pwm_router_test, LevelsSetTheirChannelsAtMostFull) {
    // A rate of 0 selects the default carrier and returns its period, which is the highest duty
    // the levels below can use.
    EXPECT_EQ(pwm_route_carrier(router, 0), 50'000u);
    level(0x01, 12'500);
    // 90,000 is longer than the period of 50,000 ns, so channel 1 is set to 50,000, which is fully
    // on.
    level(0x02, 90'000);
    // Channel 0 is already at 12,500, so the mask for both channels leads to one call, for channel
    // 1.
    level(0x03, 12'500);
    level(0x00, 1);
    write(DATA_PORT, 0x01); // a lit bit is full again
    EXPECT_EQ(asked(), (calls{"take 0,1 at 50000", "duty 0 12500", "duty 1 50000", "duty 1 12500",
                              "duty 0 50000", "duty 1 0"}));
}

TEST_F(pwm_router_test, ANewCarrierComesWithTheNextLevelWrite) {
    write(DATA_PORT, 0x02);
    // Returns the new period at once but asks nothing of the chip. Until a level is written, the
    // channels keep running at 50,000 ns.
    EXPECT_EQ(pwm_route_carrier(router, 1000), 1'000'000u);
    write(DATA_PORT, 0x03); // full at the old period: the carrier does not matter
    EXPECT_EQ(asked(), (calls{"take 0,1 at 50000", "duty 1 50000", "duty 0 50000"}));
    // Longer: each period first, then its duty; the other channel keeps its share.
    level(0x01, 250'000);
    // A PWM duty may not be longer than its period, so a growing period has to be written first.
    // Channel 1 was not in the mask but moves to the new carrier too: its 50,000 of 50,000 becomes
    // 1,000,000 of 1,000,000.
    EXPECT_EQ(asked(),
              (calls{"period 0 1000000", "duty 0 250000", "period 1 1000000", "duty 1 1000000"}));
    // Shorter: each duty first.
    EXPECT_EQ(pwm_route_carrier(router, 4000), 250'000u);
    // Now the period shrinks, so the old duty could be longer than the new period unless it is
    // lowered first. Channel 0 had 250,000 of 1,000,000, a quarter, and keeps it as 62,500 of
    // 250,000.
    level(0x02, 0);
    EXPECT_EQ(asked(), (calls{"duty 0 62500", "period 0 250000", "duty 1 0", "period 1 250000"}));
    // Fully on now means the new period, so channel 1 gets 250,000 and no period has to be
    // written.
    write(DATA_PORT, 0x02);
    EXPECT_EQ(asked(), (calls{"duty 0 0", "duty 1 250000"}));
}

} // namespace
