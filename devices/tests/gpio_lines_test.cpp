/*
 * Checks how a data byte becomes line values, how a failure becomes a message for the user, and
 * how a router treats writes to its register addresses. The router tests need no hardware: each
 * write goes through gpio_route_write with a table of callbacks into a fake chip, which records
 * the takes, settings, drops and notes that the assertions then compare. Router state carries over
 * from write to write within a test, so the order of the writes is part of what is checked. The
 * last test also goes through gpio_route_reopen, which stands for the start of a run.
 */
#include "gpio_lines.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Bit 0 goes to the first line, bit 1 to the second and so on: 0xA5 is 10100101 in binary, so
// eight lines read from the lowest bit up give 1, 0, 1, 0, 0, 1, 0, 1.
TEST(LineValues, EachLineTakesItsBit) {
    struct values_case {
        std::uint8_t value;
        std::size_t count;
        std::vector<int> lines;
    };
    const values_case cases[] = {
        {0x00, 2, {0, 0}},
        {0xFF, 2, {1, 1}},
        {0x01, 2, {1, 0}},
        {0x02, 2, {0, 1}},
        {0xFC, 2, {0, 0}}, // bits without a line are ignored
        {0xA5, 8, {1, 0, 1, 0, 0, 1, 0, 1}},
        {0x80, 8, {0, 0, 0, 0, 0, 0, 0, 1}},
        {0x0A, 1, {0}},
        {0x0B, 1, {1}},
    };
    for (const values_case& c : cases) {
        // Filled with -1, which is neither 0 nor 1, so a line that line_values leaves unwritten
        // fails the comparison.
        std::vector<int> lines(c.count, -1);
        line_values(c.value, lines);
        // The value is widened to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(lines, c.lines) << "value " << int{c.value};
    }
}

gpio_choice two_lines() {
    gpio_choice choice;
    choice.chip = "gpiochip0";
    choice.lines[0] = 17;
    choice.lines[1] = 27;
    choice.line_count = 2;
    return choice;
}

// Compares whole messages, including the system's own error texts. While the chip name in the
// trouble is empty, the note takes the name from the choice; both EACCES and EPERM lead to the
// advice about the gpio group. A chip with 54 lines is described as 0 to 53, and one with 0 lines
// needs wording of its own, as there is no last line to name.
TEST(TroubleNote, SaysWhatFailedAndWhatToDo) {
    struct note_case {
        gpio_failure what;
        int error;
        const char* chip; // as the opened chip calls itself; "" before it opened
        unsigned chip_lines;
        unsigned line;
        const char* holder;
        const char* note;
    };
    const note_case cases[] = {
        {gpio_failure::no_chip, ENOENT, "", 0, 0, "",
         "pulsarion: no GPIO chip gpiochip0 here; the LEDs stay dark. List the chips with "
         "gpiodetect and name one by its name, path, number or label.\n"},
        {gpio_failure::no_chip, EACCES, "", 0, 0, "",
         "pulsarion: cannot open the GPIO chip gpiochip0 (Permission denied); the LEDs stay dark. "
         "Join the gpio group (sudo usermod -aG gpio $USER, and log in again) or run as root.\n"},
        {gpio_failure::no_chip, EIO, "", 0, 0, "",
         "pulsarion: cannot open the GPIO chip gpiochip0 (Input/output error); the LEDs stay "
         "dark. Check it with gpiodetect.\n"},
        {gpio_failure::no_line, EINVAL, "gpiochip4", 54, 60, "",
         "pulsarion: the GPIO chip gpiochip4 has no line 60 (its lines are 0 to 53); the LEDs "
         "stay dark. List them with gpioinfo gpiochip4.\n"},
        {gpio_failure::no_line, EINVAL, "gpiochip4", 0, 0, "",
         "pulsarion: the GPIO chip gpiochip4 has no line 0 (it has no lines); the LEDs stay "
         "dark. List them with gpioinfo gpiochip4.\n"},
        {gpio_failure::busy, EBUSY, "gpiochip0", 0, 27, "spi0 CS1",
         "pulsarion: GPIO line 27 of gpiochip0 is busy (held by \"spi0 CS1\"); the LEDs stay "
         "dark. Stop what holds it, or choose other lines (gpioinfo gpiochip0 shows them).\n"},
        {gpio_failure::busy, EBUSY, "gpiochip0", 0, 17, "",
         "pulsarion: GPIO line 17 of gpiochip0 is busy (in use by the kernel or another "
         "program); the LEDs stay dark. Stop what holds it, or choose other lines (gpioinfo "
         "gpiochip0 shows them).\n"},
        {gpio_failure::cannot_request, EPERM, "gpiochip0", 0, 0, "",
         "pulsarion: cannot take the GPIO lines 17,27 of gpiochip0 as outputs (Operation not "
         "permitted); the LEDs stay dark. Join the gpio group (sudo usermod -aG gpio $USER, and "
         "log in again) or run as root.\n"},
        {gpio_failure::cannot_request, EINVAL, "gpiochip0", 0, 0, "",
         "pulsarion: cannot take the GPIO lines 17,27 of gpiochip0 as outputs (Invalid "
         "argument); the LEDs stay dark. Check them with gpioinfo gpiochip0.\n"},
    };
    for (const note_case& c : cases) {
        // Made anew for each case, so no field carries over from the case before.
        gpio_trouble trouble;
        trouble.what = c.what;
        trouble.error = c.error;
        trouble.chip = c.chip;
        trouble.chip_lines = c.chip_lines;
        trouble.line = c.line;
        trouble.holder = c.holder;
        EXPECT_EQ(trouble_note(two_lines(), trouble), c.note);
    }
}

// Made-up lines, with what was asked of them.
struct fake_chip {
    gpio_trouble failure; // what taking the lines gives; none: they are taken
    int takes = 0;
    std::vector<std::vector<int>> sets;
    std::vector<std::string> notes;
    int set_error = 0; // what each setting gives from now on
    int drops = 0;

    // The table holds a pointer to this object, which the static callbacks cast back, so the fake
    // must stay alive and in place while the table is in use.
    gpio_machine machine() { return {this, take, set, drop, note}; }
    static bool take(void* context, const gpio_choice& choice, gpio_trouble& trouble) {
        auto& self = *static_cast<fake_chip*>(context);
        ++self.takes;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns bool.
        EXPECT_EQ(choice.chip, "gpiochip0");
        if (self.failure.what == gpio_failure::none) {
            return true;
        }
        trouble = self.failure;
        return false;
    }
    static int set(void* context, std::span<const int> values) {
        auto& self = *static_cast<fake_chip*>(context);
        // Copied, because the span only views the caller's values. A setting is recorded before
        // its result is returned, so failed ones count in sets too.
        self.sets.emplace_back(values.begin(), values.end());
        return self.set_error;
    }
    static void drop(void* context) { ++static_cast<fake_chip*>(context)->drops; }
    static void note(void* context, std::string_view line) {
        static_cast<fake_chip*>(context)->notes.emplace_back(line);
    }
};

// GoogleTest builds a new fixture for each test, so each starts with a router that has taken no
// lines and a fake with zero counts.
struct gpio_router_test : ::testing::Test {
    fake_chip fake;
    gpio_router router{two_lines()};

    void write(std::uint16_t address, std::uint8_t value) {
        gpio_route_write(router, fake.machine(), address, value);
    }
};

TEST_F(gpio_router_test, DataWritesSetTheLinesTakenAtTheFirst) {
    write(0x37A, 0); // all_off's control write needs no line
    EXPECT_EQ(fake.takes, 0);
    write(0x378, 0x00);
    write(0x378, 0x03);
    write(0x378, 0x01);
    write(0x378, 0x02);
    EXPECT_EQ(fake.takes, 1);
    EXPECT_EQ(fake.sets, (std::vector<std::vector<int>>{{0, 0}, {1, 1}, {1, 0}, {0, 1}}));
    EXPECT_TRUE(fake.notes.empty());
}

TEST_F(gpio_router_test, LinesThatCannotBeTakenAreNotedOnceAndNeverTriedAgain) {
    fake.failure.what = gpio_failure::no_chip;
    fake.failure.error = ENOENT;
    for (int i = 0; i < 3; ++i) {
        write(0x378, 0xFF);
        write(0x37A, 0);
    }
    EXPECT_EQ(fake.takes, 1);
    EXPECT_TRUE(fake.sets.empty());
    // The expected text comes from trouble_note itself: its wording is checked above, and here it
    // matters that it appears once in three rounds.
    EXPECT_EQ(fake.notes, (std::vector<std::string>{trouble_note(two_lines(), fake.failure)}));
}

TEST_F(gpio_router_test, TheControlRegisterDropsZerosSilentlyAndNotesTheFirstLight) {
    write(0x37A, 0);
    write(0x37A, 0);
    EXPECT_TRUE(fake.notes.empty());
    write(0x37A, 0x1F);
    write(0x37A, 0x08);
    write(0x37A, 0);
    // Of the five writes only 0x1F leaves a note: the zeros are silent, and 0x08 comes after the
    // note was given.
    EXPECT_EQ(fake.notes, (std::vector<std::string>{
                              "pulsarion: gpio:gpiochip0:17,27 has no control register; writes "
                              "to 0x037a are dropped. Only the listed lines light, as data bits "
                              "0, 1, ... (0x0378).\n"}));
    EXPECT_EQ(fake.takes, 0);
    EXPECT_TRUE(fake.sets.empty());
}

TEST_F(gpio_router_test, AnyOtherAddressIsNotedOnceAndNeverWritten) {
    for (int i = 0; i < 2; ++i) {
        write(0x300, 1);
        // Unlike at the control register, a zero written here is noted too.
        write(0x379, 0);
        write(0x278, 2); // a parallel port's address means nothing here
    }
    const char* const tail = "; writes to it are dropped (0x0378 is its data register, one bit "
                             "for each listed line).\n";
    EXPECT_EQ(
        fake.notes,
        (std::vector<std::string>{
            std::string("pulsarion: 0x0300 is not a register of gpio:gpiochip0:17,27") + tail,
            std::string("pulsarion: 0x0379 is not a register of gpio:gpiochip0:17,27") + tail,
            std::string("pulsarion: 0x0278 is not a register of gpio:gpiochip0:17,27") + tail}));
    EXPECT_EQ(fake.takes, 0);
    // Past the table, addresses go unnoted, and the data register still works.
    for (std::uint16_t address = 0x400; address < 0x400 + MAX_NOTED_ADDRESSES; ++address) {
        write(address, 1);
    }
    // Three addresses were noted before the loop, so the table fills up three short of the loop's
    // end and the last three addresses add no note.
    EXPECT_EQ(fake.notes.size(), MAX_NOTED_ADDRESSES);
    write(0x378, 0x01);
    EXPECT_EQ(fake.sets, (std::vector<std::vector<int>>{{1, 0}}));
}

} // namespace

TEST_F(gpio_router_test, LinesLostMidRunAreNotedOnceAndTakenAgainAtARunsStart) {
    const std::string lost =
        "pulsarion: setting the GPIO lines 17,27 of gpiochip0 failed (No such device); the LEDs "
        "stay dark and the run goes on. Check the adapter and its cable: the lines are taken "
        "again when the next run starts.\n";
    const std::string back =
        "pulsarion: the GPIO lines 17,27 of gpiochip0 are back; the LEDs light again.\n";
    write(0x378, 0x03);
    // Must come before the error is set: it shows that a reopen without a loss neither drops nor
    // takes.
    gpio_route_reopen(router, fake.machine()); // nothing was lost: nothing is done
    EXPECT_EQ(fake.takes, 1);
    EXPECT_EQ(fake.drops, 0);
    fake.set_error = ENODEV;
    write(0x378, 0x00);
    write(0x378, 0x03);
    write(0x378, 0x00);
    // The failed setting was tried once; later writes are dropped.
    EXPECT_EQ(fake.sets.size(), 2u);
    EXPECT_EQ(fake.notes, (std::vector<std::string>{lost}));
    // Still gone at the next run: taking them fails quietly.
    fake.failure.what = gpio_failure::no_chip;
    fake.failure.error = ENOENT;
    gpio_route_reopen(router, fake.machine());
    // The old lines are dropped before the new take is tried, even though that take then fails.
    EXPECT_EQ(fake.drops, 1);
    write(0x378, 0x03);
    EXPECT_EQ(fake.sets.size(), 2u);
    EXPECT_EQ(fake.notes.size(), 1u);
    // Plugged in again: taken at the next run's start, and lit.
    fake.failure = gpio_trouble{};
    fake.set_error = 0;
    gpio_route_reopen(router, fake.machine());
    EXPECT_EQ(fake.drops, 2);
    // One take at the first write, one failed at the first reopen after the loss, and one that
    // succeeded now.
    EXPECT_EQ(fake.takes, 3);
    write(0x378, 0x01);
    EXPECT_EQ(fake.sets.back(), (std::vector<int>{1, 0}));
    // The failed retake in between added no note of its own, so the loss and the return are the
    // only two.
    EXPECT_EQ(fake.notes, (std::vector<std::string>{lost, back}));
}
