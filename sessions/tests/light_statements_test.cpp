// The statements that shape the light: timing, ramp, rest, duty, brightness,
// pwm, wave and phase, read and refused.
#include "session_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only ramp, rest and strobe become steps, so these nine lines give three. The other statements
// change what later steps carry, and each step holds its own copy of the values in force at its
// line.
TEST(LightStatements, ReadIntoTheSteps) {
    const session_file file = parse_session_text("timing exact\n"
                                                 "duty 25%\n"
                                                 "pwm 2000Hz\n"
                                                 "brightness 40 over 1:00\n"
                                                 "ramp 10 5 20 A\n"
                                                 "rest 3\n"
                                                 "brightness 100\n"
                                                 "duty 99\n"
                                                 "strobe 40 5 S\n");
    // The errors are compared as text, so a failure prints the messages themselves. ASSERT ends
    // the test here, because the fields below mean nothing if the text was refused.
    ASSERT_EQ(error_lines("f", file.errors), "");
    EXPECT_EQ(file.timing, flash_timing::exact);
    EXPECT_TRUE(file.shapes_light);
    // The size must be certain before the indexing below, since operator[] on a vector does not
    // check its range.
    ASSERT_EQ(file.steps.size(), 3u);
    const session_step& ramp = file.steps[0];
    EXPECT_EQ(ramp.kind, step_kind::ramp);
    EXPECT_EQ(ramp.from, 10);
    EXPECT_EQ(ramp.to, 5);
    EXPECT_EQ(ramp.seconds, 20);
    EXPECT_EQ(ramp.style, 'A');
    // The percent sign is optional when it touches the number: "25%" here and "99" further down
    // are both read.
    EXPECT_EQ(ramp.duty, 25);
    EXPECT_EQ(ramp.pwm_hz, 2000);
    EXPECT_TRUE(ramp.brightness_set);
    EXPECT_EQ(ramp.brightness, 40);
    // 1:00 is M:SS, so 60 seconds. That is longer than the 20 second ramp it starts with, so the
    // glide is still under way when the rest begins.
    EXPECT_EQ(ramp.brightness_over, 60);
    const session_step& rest = file.steps[1];
    EXPECT_EQ(rest.kind, step_kind::rest);
    EXPECT_EQ(rest.seconds, 3);
    // brightness_set marks only a step that has a brightness line directly before it. Setting it
    // on the rest as well would make the rest look like the start of a new change.
    EXPECT_FALSE(rest.brightness_set); // the glide goes on through it
    const session_step& strobe = file.steps[2];
    EXPECT_TRUE(strobe.brightness_set);
    EXPECT_EQ(strobe.brightness, 100);
    // A brightness without "over" gives 0, a change with no glide. The 60 of the earlier line must
    // not linger here.
    EXPECT_EQ(strobe.brightness_over, 0);
    EXPECT_EQ(strobe.duty, 99);
    // The pwm line stands before the ramp and is not repeated, so its 2000 has to survive the rest
    // and the later duty and brightness lines.
    EXPECT_EQ(strobe.pwm_hz, 2000);
    // Unlike brightness_set, pwm_set stays true on later steps, as the pwm value holds until it is
    // changed.
    EXPECT_TRUE(strobe.pwm_set);
    // Without them a file is what it always was.
    const session_file plain = parse_session_text("strobe 10 1 S\n");
    // shapes_light is false only because the text has none of these statements; the fields checked
    // next then show the defaults.
    EXPECT_FALSE(plain.shapes_light);
    EXPECT_EQ(plain.timing, flash_timing::classic);
    EXPECT_EQ(plain.steps[0].duty, 50);
    EXPECT_FALSE(plain.steps[0].brightness_set);
    EXPECT_FALSE(plain.steps[0].pwm_set);
    EXPECT_EQ(plain.steps[0].wave, wave_shape::square);
    EXPECT_EQ(plain.steps[0].phase, 0);
    // Writing the default out gives the same timing as leaving it out.
    EXPECT_EQ(parse_session_text("timing classic\nstrobe 10 1 S").timing, flash_timing::classic);
}

// Wave and phase behave like duty: a line changes the steps after it and leaves those before it
// alone. The rest has no wave or phase line of its own and so repeats the ramp's values.
TEST(LightStatements, WaveAndPhaseHoldFromTheirLineOn) {
    // The second phase ends in a degree sign, given as its two UTF-8 bytes. It is accepted because
    // it touches the number; the refused cases below include one set apart by a space.
    const session_file file = parse_session_text("wave sine\n"
                                                 "phase 90\n"
                                                 "strobe 40 5 S\n"
                                                 "wave triangle\n"
                                                 "phase 22.5\xC2\xB0\n"
                                                 "ramp 10 5 20 A\n"
                                                 "rest 3\n"
                                                 "wave square\n"
                                                 "phase 0\n"
                                                 "strobe 10 1 S\n");
    ASSERT_EQ(error_lines("f", file.errors), "");
    EXPECT_TRUE(file.shapes_light);
    ASSERT_EQ(file.steps.size(), 4u);
    struct row {
        wave_shape wave;
        float phase;
    };
    // One row for each step, in file order. The phases can be compared with EXPECT_EQ because
    // 22.5, like the whole numbers, is exact in a float.
    const row rows[] = {{wave_shape::sine, 90},
                        {wave_shape::triangle, 22.5f},
                        {wave_shape::triangle, 22.5f},
                        {wave_shape::square, 0}};
    for (std::size_t i = 0; i < file.steps.size(); ++i) {
        // The checks run on the same lines for each step, so the trace adds the index that tells
        // which one failed.
        SCOPED_TRACE(i);
        EXPECT_EQ(file.steps[i].wave, rows[i].wave);
        EXPECT_EQ(file.steps[i].phase, rows[i].phase);
        EXPECT_FALSE(file.steps[i].pwm_set);
    }
    // It is the presence of a statement that counts, not its effect: square is the default wave,
    // yet naming it turns shapes_light on.
    EXPECT_TRUE(parse_session_text("wave square\nstrobe 10 1 S").shapes_light);
}

TEST(LightStatements, BadValuesAreRefusedWithTheirLine) {
    // The errors field is the complete expected output with "f" as the file name, so a second,
    // follow-on error would fail the case as well.
    struct bad_case {
        const char* text;
        const char* errors;
    };
    // clang-format off
    const bad_case cases[] = {
        // text                                         errors
        {"timing exact\ntiming exact\nstrobe 10 1 S",   "f:2: a second timing (the first is on line 1)\n"},
        {"strobe 10 1 S\ntiming exact",                 "f:2: timing after a step: it comes before the first step\n"},
        {"timing fast\nstrobe 10 1 S",                  "f:1: timing 'fast': timing is followed by exact or classic\n"},
        {"timing\nstrobe 10 1 S",                       "f:1: timing exact or timing classic: a word is missing\n"},
        {"timing exact now\nstrobe 10 1 S",             "f:1: timing exact or timing classic: one word too many, from 'now'\n"},
        {"duty 0\nstrobe 10 1 S",                       "f:1: duty '0' is out of range: 1 to 99 %\n"},
        {"duty 100\nstrobe 10 1 S",                     "f:1: duty '100' is out of range: 1 to 99 %\n"},
        {"duty half\nstrobe 10 1 S",                    "f:1: duty 'half' is not a number (1 to 99 %)\n"},
        {"duty 50 %\nstrobe 10 1 S",                    "f:1: duty PERCENT: one word too many, from '%'\n"},
        {"brightness 0\nstrobe 10 1 S",                 "f:1: brightness '0' is out of range: 1 to 100 %\n"},
        {"brightness 101\nstrobe 10 1 S",               "f:1: brightness '101' is out of range: 1 to 100 %\n"},
        {"brightness\nstrobe 10 1 S",                   "f:1: brightness PERCENT [over DURATION]: a word is missing\n"},
        {"brightness 50 over\nstrobe 10 1 S",           "f:1: brightness PERCENT [over DURATION]: a word is missing\n"},
        {"brightness 50 in 10\nstrobe 10 1 S",          "f:1: brightness PERCENT [over DURATION]: 'in' where over DURATION or nothing goes\n"},
        {"brightness 50 over 10 s\nstrobe 10 1 S",      "f:1: brightness PERCENT [over DURATION]: one word too many, from 's'\n"},
        {"brightness 50 over 0\nstrobe 10 1 S",         "f:1: duration '0' is not more than 0\n"},
        {"pwm 50\nstrobe 10 1 S",                       "f:1: pwm '50' is out of range: 100 to 10000 Hz\n"},
        {"pwm 10001\nstrobe 10 1 S",                    "f:1: pwm '10001' is out of range: 100 to 10000 Hz\n"},
        {"ramp 10 5 0 A",                               "f:1: duration '0' is not more than 0\n"},
        {"ramp 10 5 20",                                "f:1: ramp FROM TO DURATION STYLE: a word is missing\n"},
        {"ramp 10 600 20 A",                            "f:1: to '600' is out of range: 0.1 to 500 Hz\n"},
        {"ramp 10 5 20 A S",                            "f:1: ramp FROM TO DURATION STYLE: one word too many, from 'S'\n"},
        {"rest 0\nstrobe 10 1 S",                       "f:1: duration '0' is not more than 0\n"},
        {"rest 3 S\nstrobe 10 1 S",                     "f:1: rest DURATION: one word too many, from 'S'\n"},
        {"strobe 10 1 S\nrest 0:00",                    "f:2: duration '0:00' is not more than 0\n"},
        {"wave cosine\nstrobe 10 1 S",                  "f:1: wave 'cosine': wave is followed by square, sine or triangle\n"},
        {"wave Sine\nstrobe 10 1 S",                    "f:1: wave 'Sine': wave is followed by square, sine or triangle\n"},
        {"wave\nstrobe 10 1 S",                         "f:1: wave square, sine or triangle: a word is missing\n"},
        {"wave sine square\nstrobe 10 1 S",             "f:1: wave square, sine or triangle: one word too many, from 'square'\n"},
        {"phase 360\nstrobe 10 1 S",                    "f:1: phase '360' is out of range: 0 to 359 degrees\n"},
        {"phase 359.5\nstrobe 10 1 S",                  "f:1: phase '359.5' is out of range: 0 to 359 degrees\n"},
        {"phase -90\nstrobe 10 1 S",                    "f:1: phase '-90' is not a number (0 to 359 degrees)\n"},
        {"phase quarter\nstrobe 10 1 S",                "f:1: phase 'quarter' is not a number (0 to 359 degrees)\n"},
        {"phase 90deg\nstrobe 10 1 S",                  "f:1: phase '90deg' is not a number (0 to 359 degrees)\n"},
        {"phase\nstrobe 10 1 S",                        "f:1: phase DEGREES: a word is missing\n"},
        {"phase 90 \xC2\xB0\nstrobe 10 1 S",             "f:1: phase DEGREES: one word too many, from '\xC2\xB0'\n"},
    };
    // clang-format on
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        const session_file file = parse_session_text(c.text);
        EXPECT_EQ(error_lines("f", file.errors), c.errors);
        // One error empties the whole list. Nearly all the cases also hold a good step line, and
        // that step must not be handed out either.
        EXPECT_TRUE(file.steps.empty());
    }
}

} // namespace
