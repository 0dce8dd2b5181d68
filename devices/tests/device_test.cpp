/*
 * Checks how device strings are parsed, with a table of texts and expected results that one loop
 * per test runs through. Good forms are compared field by field for their kind, then written back
 * through device_name, which gives one normal spelling. A second table checks the directory that a
 * PWM chip resolves to. Bad forms are held to their whole message and must leave an earlier choice
 * alone. Each case starts from its own choice and problem, so the cases do not depend on their
 * order.
 */
#include "device.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kind = device_choice::kind;
using by = parport_choice::by;

// The written form is normalized, not an echo of the text. A base address comes out in lower case
// with at least four digits (0x378 as 0x0378, 0x0000d010 as 0xd010), and line and channel numbers
// lose leading zeros: 027 is 27, so it is read as decimal and not as octal.
TEST(ParseDevice, GoodForms) {
    // A member that the kind does not use holds "", 0 or {} and is not compared. For parport all
    // of how, name and base are, so a port chosen by base must also leave the name empty, and one
    // chosen by name must leave the base 0.
    struct good_case {
        const char* text;
        kind what;
        by how;
        const char* name; // the port's name, or the chip
        unsigned long base;
        // GPIO line offsets or PWM channels, in the order of the text: the case 7,6,5,4,3,2,1,0
        // fails if the parser sorts them.
        std::vector<unsigned> lines;
        const char* written; // device_name of the result
    };
    const good_case cases[] = {
        {"parport", kind::parport, by::any, "", 0, {}, "parport"},
        {"sim", kind::sim, by::any, "", 0, {}, "sim"},
        {"parport:parport1", kind::parport, by::name, "parport1", 0, {}, "parport:parport1"},
        {"parport:0xecd8", kind::parport, by::base, "", 0xECD8, {}, "parport:0xecd8"},
        {"parport:0XECD8", kind::parport, by::base, "", 0xECD8, {}, "parport:0xecd8"},
        {"parport:0x378", kind::parport, by::base, "", 0x378, {}, "parport:0x0378"},
        {"parport:0xffff", kind::parport, by::base, "", 0xFFFF, {}, "parport:0xffff"},
        {"parport:0x0000d010", kind::parport, by::base, "", 0xD010, {}, "parport:0xd010"},
        {"gpio:gpiochip0:17,27",
         kind::gpio,
         by::any,
         "gpiochip0",
         0,
         {17, 27},
         "gpio:gpiochip0:17,27"},
        {"gpio:/dev/gpiochip2:0",
         kind::gpio,
         by::any,
         "/dev/gpiochip2",
         0,
         {0},
         "gpio:/dev/gpiochip2:0"},
        {"gpio:0:5,6", kind::gpio, by::any, "0", 0, {5, 6}, "gpio:0:5,6"},
        // A label may hold colons; the lines follow the last one.
        {"gpio:usb:1-2:3", kind::gpio, by::any, "usb:1-2", 0, {3}, "gpio:usb:1-2:3"},
        {"gpio:pinctrl-bcm2711:7,6,5,4,3,2,1,0",
         kind::gpio,
         by::any,
         "pinctrl-bcm2711",
         0,
         {7, 6, 5, 4, 3, 2, 1, 0},
         "gpio:pinctrl-bcm2711:7,6,5,4,3,2,1,0"},
        {"gpio:gpiochip0:027,65535",
         kind::gpio,
         by::any,
         "gpiochip0",
         0,
         {27, 65535},
         "gpio:gpiochip0:27,65535"},
        {"pwm:pwmchip0:0,1", kind::pwm, by::any, "pwmchip0", 0, {0, 1}, "pwm:pwmchip0:0,1"},
        {"pwm:pwmchip12:1", kind::pwm, by::any, "pwmchip12", 0, {1}, "pwm:pwmchip12:1"},
        {"pwm:tree/pwmchip0:03,2",
         kind::pwm,
         by::any,
         "tree/pwmchip0",
         0,
         {3, 2},
         "pwm:tree/pwmchip0:3,2"},
        // A path may hold colons; the channels follow the last one.
        {"pwm:/tmp/a:b/pwmchip0:0",
         kind::pwm,
         by::any,
         "/tmp/a:b/pwmchip0",
         0,
         {0},
         "pwm:/tmp/a:b/pwmchip0:0"},
    };
    for (const good_case& c : cases) {
        // Puts the text into each failure message of this round, since the expectations below
        // print only the values they compare.
        SCOPED_TRACE(c.text);
        device_choice choice;
        std::string problem;
        // A refused good form ends the whole test here, with the parser's message: the fields
        // would mean nothing after it.
        ASSERT_TRUE(parse_device(c.text, choice, problem)) << problem;
        EXPECT_EQ(choice.what, c.what);
        if (c.what == kind::parport) {
            EXPECT_EQ(choice.parport.how, c.how);
            EXPECT_EQ(choice.parport.name, c.name);
            EXPECT_EQ(choice.parport.base, c.base);
        } else if (c.what == kind::gpio) {
            EXPECT_EQ(choice.gpio.chip, c.name);
            // Only the first line_count entries are compared, so a wrong count fails just as a
            // wrong offset does.
            EXPECT_EQ(std::vector<unsigned>(choice.gpio.lines,
                                            choice.gpio.lines + choice.gpio.line_count),
                      c.lines);
        } else if (c.what == kind::pwm) {
            EXPECT_EQ(choice.pwm.chip, c.name);
            EXPECT_EQ(std::vector<unsigned>(choice.pwm.channels,
                                            choice.pwm.channels + choice.pwm.channel_count),
                      c.lines);
        }
        // For sim this is the only check besides the kind.
        EXPECT_EQ(device_name(choice), c.written);
    }
}

// A bare pwmchipN gets /sys/class/pwm/ put before it, while a chip with a slash in it is used as
// it stands. So ./pwmchip0 means a directory relative to the current one, not the kernel's chip of
// that name.
TEST(ParseDevice, APwmChipIsTheKernelsOrAPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"pwm:pwmchip0:0", "/sys/class/pwm/pwmchip0"},
        {"pwm:pwmchip2:0", "/sys/class/pwm/pwmchip2"},
        {"pwm:/sys/class/pwm/pwmchip0:0", "/sys/class/pwm/pwmchip0"},
        {"pwm:./pwmchip0:0", "./pwmchip0"},
        {"pwm:../tree/pwmchip3:0", "../tree/pwmchip3"},
    };
    for (const auto& [text, dir] : cases) {
        device_choice choice;
        std::string problem;
        ASSERT_TRUE(parse_device(text, choice, problem)) << problem;
        EXPECT_EQ(pwm_chip_dir(choice.pwm), dir) << text;
    }
}

// A std::string and not a literal, so that the table below can join it to a literal with +.
const std::string FORMS =
    " (parport, parport:NAME, parport:0xBASE, gpio:CHIP:LINES, pwm:CHIP:CHANNELS or sim)";

// Kinds are matched by case and need their colon where they take arguments: Parport, gpio and pwm
// alone are all unknown devices.
TEST(ParseDevice, BadFormsSayWhatIsWrongAndKeepTheChoice) {
    const std::pair<const char*, std::string> cases[] = {
        {"", "unknown device ''" + FORMS},
        {"lpt1", "unknown device 'lpt1'" + FORMS},
        {"Parport", "unknown device 'Parport'" + FORMS},
        {"parport0", "unknown device 'parport0'" + FORMS},
        {"gpio", "unknown device 'gpio'" + FORMS},
        {"pwm", "unknown device 'pwm'" + FORMS},
        {"PWM:pwmchip0:0", "unknown device 'PWM:pwmchip0:0'" + FORMS},
        {"parport:", "parport: needs a port name (parport:parport0) or base address "
                     "(parport:0x378) after the colon"},
        {"parport:0x", "parport:0x needs the port's base address in hexadecimal, such as 0xecd8"},
        {"parport:0xecdg", "'ecdg' after parport:0x is not a hexadecimal number"},
        {"parport:0x-1", "'-1' after parport:0x is not a hexadecimal number"},
        {"parport:0x10000", "base address 0x10000 is beyond 0xffff"},
        {"parport:0x0", "base address 0 names no port"},
        {"gpio:", "gpio: needs a chip and its lines, such as gpio:gpiochip0:17,27"},
        {"gpio:gpiochip0", "gpio: needs a chip and its lines, such as gpio:gpiochip0:17,27"},
        {"gpio::17", "gpio: needs a chip (a name such as gpiochip0, a path, number or label) "
                     "before the lines"},
        {"gpio:gpiochip0:", "gpio:gpiochip0: needs the line offsets after the chip, such as "
                            "gpio:gpiochip0:17,27"},
        {"gpio:gpiochip0:17,", "the line list '17,' has an empty entry"},
        {"gpio:gpiochip0:,17", "the line list ',17' has an empty entry"},
        {"gpio:gpiochip0:17,,27", "the line list '17,,27' has an empty entry"},
        {"gpio:gpiochip0:17 ,27", "line '17 ' is not a line offset (a number)"},
        {"gpio:gpiochip0:-1", "line '-1' is not a line offset (a number)"},
        {"gpio:gpiochip0:0x11", "line '0x11' is not a line offset (a number)"},
        {"gpio:gpiochip0:65536", "line 65536 is beyond 65535"},
        {"gpio:gpiochip0:99999999999999999999", "line 99999999999999999999 is beyond 65535"},
        {"gpio:gpiochip0:17,27,17", "line 17 is listed twice"},
        {"gpio:gpiochip0:0,1,2,3,4,5,6,7,8",
         "more than 8 lines are listed (one for each data bit)"},
        {"pwm:", "pwm: needs a chip and its channels, such as pwm:pwmchip0:0,1"},
        {"pwm:pwmchip0", "pwm: needs a chip and its channels, such as pwm:pwmchip0:0,1"},
        {"pwm::0", "pwm: needs a chip (pwmchipN, or the path to a chip's directory) before the "
                   "channels"},
        {"pwm:pwmchip0:", "pwm:pwmchip0: needs the channel numbers after the chip, such as "
                          "pwm:pwmchip0:0,1"},
        {"pwm:/sys/class/pwm/pwmchip0:", "pwm:/sys/class/pwm/pwmchip0: needs the channel numbers "
                                         "after the chip, such as "
                                         "pwm:/sys/class/pwm/pwmchip0:0,1"},
        // A chip is the kernel's name for it or a path: nothing else names one.
        {"pwm:0:0,1", "the PWM chip '0' is neither pwmchipN (under /sys/class/pwm) nor a path to "
                      "a chip's directory"},
        {"pwm:pwmchip:0", "the PWM chip 'pwmchip' is neither pwmchipN (under /sys/class/pwm) nor "
                          "a path to a chip's directory"},
        {"pwm:pwmchip0x:0", "the PWM chip 'pwmchip0x' is neither pwmchipN (under /sys/class/pwm) "
                            "nor a path to a chip's directory"},
        {"pwm:pwmchip0:0,,1", "the channel list '0,,1' has an empty entry"},
        {"pwm:pwmchip0:a", "channel 'a' is not a channel number"},
        {"pwm:pwmchip0:-1", "channel '-1' is not a channel number"},
        {"pwm:pwmchip0:65536", "channel 65536 is beyond 65535"},
        {"pwm:pwmchip0:1,0,1", "channel 1 is listed twice"},
        {"pwm:pwmchip0:0,1,2,3,4,5,6,7,8",
         "more than 8 channels are listed (one for each data bit)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        device_choice choice;
        // A gpio choice with a chip but no lines is one the parser itself refuses, so it cannot be
        // mistaken for the result of a case.
        choice.what = kind::gpio;
        choice.gpio.chip = "kept";
        std::string problem;
        EXPECT_FALSE(parse_device(text, choice, problem));
        // The whole text is compared, so a change of wording in the parser has to be made in the
        // table too.
        EXPECT_EQ(problem, message);
        // One name covers kind, chip and lines together. In 17,27,17 the fault shows only at the
        // third entry; had the first two been stored by then, the name would end in 17,27.
        EXPECT_EQ(device_name(choice), "gpio:kept:"); // what was chosen before stays
    }
}

} // namespace
