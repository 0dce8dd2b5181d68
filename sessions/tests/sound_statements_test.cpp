// The statements that give a session its sound: sound, carrier, volume and
// noise, read into the steps after them and refused with their line.
#include "session_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One session text is parsed whole and its changes checked in order. The sound statements gather
// until the next strobe, which takes them together as one change. Each step holds a number into
// sound_changes counted from 1, with 0 for a step that changes nothing, so the steps here read 1,
// 0, 2, 3.
TEST(SoundStatements, ReadIntoTheStepAfterThem) {
    const session_file file = parse_session_text("sound isochronic\n"
                                                 "carrier 150Hz\n"
                                                 "volume 40%\n"
                                                 "noise pink 20\n"
                                                 "strobe 10 30 S\n"
                                                 "rest 5\n"
                                                 "carrier 250 over 30s\n"
                                                 "volume 0 over 1:00\n"
                                                 "noise off\n"
                                                 "sound off\n"
                                                 "strobe 10 30 S\n"
                                                 "noise brown 100\n"
                                                 "sound binaural\n"
                                                 "strobe 10 1 S\n");
    ASSERT_EQ(error_lines("f", file.errors), "");
    EXPECT_TRUE(file.sounds);
    // Both sizes are asserted, not just expected, because the lines below index into the lists and
    // would read past a shorter one. The text has three strobes and one rest, hence four steps,
    // but only the strobes follow sound statements, hence three changes.
    ASSERT_EQ(file.steps.size(), 4u);
    ASSERT_EQ(file.sound_changes.size(), 3u);
    EXPECT_EQ(file.steps[0].sound, 1u);
    EXPECT_EQ(file.steps[1].sound, 0u); // the rest goes on as it was
    EXPECT_EQ(file.steps[2].sound, 2u);
    EXPECT_EQ(file.steps[3].sound, 3u);
    EXPECT_EQ(file.program().sounds.size(), 3u);
    // A step's number less one is the index: step 0 holds 1 and so uses sound_changes[0].
    const sound_change& first = file.sound_changes[0];
    EXPECT_TRUE(first.kind_set && first.tones);
    EXPECT_EQ(first.kind, sound_kind::isochronic);
    EXPECT_TRUE(first.carrier_set);
    EXPECT_EQ(first.carrier_hz, 150);
    // The first carrier line has no "over" part, which reads as a change over 0 seconds.
    EXPECT_EQ(first.carrier_over_s, 0);
    EXPECT_TRUE(first.volume_set);
    EXPECT_EQ(first.volume_percent, 40);
    EXPECT_TRUE(first.noise_set);
    EXPECT_EQ(first.noise, noise_kind::pink);
    EXPECT_EQ(first.noise_percent, 20);
    // Named for the third step, which holds number 2, so its change stands at index 1.
    const sound_change& third = file.sound_changes[1];
    EXPECT_EQ(third.carrier_hz, 250);
    EXPECT_EQ(third.carrier_over_s, 30);
    EXPECT_EQ(third.volume_percent, 0);
    // A duration of 1:00 is minutes and seconds, stored as 60.
    EXPECT_EQ(third.volume_over_s, 60);
    EXPECT_TRUE(third.noise_set);
    EXPECT_EQ(third.noise, noise_kind::off);
    // "sound off" still counts as a sound statement: kind_set is true while tones is false. That
    // tells it apart from a change that doesn't mention sound, where kind_set would have nothing
    // to report.
    EXPECT_TRUE(third.kind_set);
    EXPECT_FALSE(third.tones);
    const sound_change& last = file.sound_changes[2];
    // A change holds only what was written since the strobe before it. The carrier of 250 and
    // volume of 0 from the earlier change are not copied into this one. Its noise line also comes
    // before its sound line, so the order of the statements is free.
    EXPECT_FALSE(last.carrier_set || last.volume_set);
    EXPECT_EQ(last.noise, noise_kind::brown);
    EXPECT_EQ(last.noise_percent, 100);
    EXPECT_TRUE(last.tones);
    EXPECT_EQ(last.kind, sound_kind::binaural);
    // Without them a file has no sound of its own.
    const session_file plain = parse_session_text("strobe 10 1 S\n");
    EXPECT_FALSE(plain.sounds);
    EXPECT_EQ(plain.steps[0].sound, 0u);
    EXPECT_TRUE(plain.sound_changes.empty());
    // The light statements do not make a file sound.
    EXPECT_FALSE(parse_session_text("duty 20\nrest 3\nstrobe 10 1 S\n").sounds);
}

TEST(SoundStatements, BadValuesAreRefusedWithTheirLine) {
    struct bad_case {
        const char* text;
        const char* errors;
    };
    // clang-format off
    const bad_case cases[] = {
        // text                                          errors
        {"sound loud\nstrobe 10 1 S",                    "f:1: sound 'loud': sound is followed by binaural, isochronic or off\n"},
        {"sound\nstrobe 10 1 S",                         "f:1: sound binaural, isochronic or off: a word is missing\n"},
        {"sound off now\nstrobe 10 1 S",                 "f:1: sound binaural, isochronic or off: one word too many, from 'now'\n"},
        {"carrier 49\nstrobe 10 1 S",                    "f:1: carrier '49' is out of range: 50 to 1000 Hz\n"},
        {"carrier 1001Hz\nstrobe 10 1 S",                "f:1: carrier '1001Hz' is out of range: 50 to 1000 Hz\n"},
        {"carrier high\nstrobe 10 1 S",                  "f:1: carrier 'high' is not a number (50 to 1000 Hz)\n"},
        {"carrier\nstrobe 10 1 S",                       "f:1: carrier HZ [over DURATION]: a word is missing\n"},
        {"carrier 200 over\nstrobe 10 1 S",              "f:1: carrier HZ [over DURATION]: a word is missing\n"},
        {"carrier 200 in 5\nstrobe 10 1 S",              "f:1: carrier HZ [over DURATION]: 'in' where over DURATION or nothing goes\n"},
        {"carrier 200 over 0\nstrobe 10 1 S",            "f:1: duration '0' is not more than 0\n"},
        {"volume 101\nstrobe 10 1 S",                    "f:1: volume '101' is out of range: 0 to 100 %\n"},
        {"volume -1\nstrobe 10 1 S",                     "f:1: volume '-1' is not a number (0 to 100 %)\n"},
        {"volume 50 over 5 s\nstrobe 10 1 S",            "f:1: volume PERCENT [over DURATION]: one word too many, from 's'\n"},
        {"noise grey 20\nstrobe 10 1 S",                 "f:1: noise 'grey': noise is followed by white, pink, brown or off\n"},
        {"noise pink\nstrobe 10 1 S",                    "f:1: noise white|pink|brown PERCENT or noise off: a word is missing\n"},
        {"noise off 20\nstrobe 10 1 S",                  "f:1: noise white|pink|brown PERCENT or noise off: one word too many, from '20'\n"},
        {"noise white 101\nstrobe 10 1 S",               "f:1: noise '101' is out of range: 0 to 100 %\n"},
        {"noise\nstrobe 10 1 S",                         "f:1: noise white|pink|brown PERCENT or noise off: a word is missing\n"},
        {"Carrier 200\nstrobe 10 1 S",                   nullptr}, // unknown: only the start is checked
    };
    // clang-format on
    for (const bad_case& c : cases) {
        // Adds the case's text to a failure message, since every case fails at the same lines.
        SCOPED_TRACE(c.text);
        const session_file file = parse_session_text(c.text);
        // The prefix compared is 28 characters long, up to and including the space after the
        // quoted word; a change to the expected text must change that count too.
        if (c.errors == nullptr) {
            ASSERT_FALSE(file.errors.empty());
            EXPECT_EQ(file.errors[0].what.substr(0, 28), "unknown statement 'Carrier' ");
        } else {
            // The whole text is compared, so a second error caused by the same bad line would fail
            // the case.
            EXPECT_EQ(error_lines("f", file.errors), c.errors);
        }
        EXPECT_TRUE(file.steps.empty());
        EXPECT_TRUE(file.sound_changes.empty());
    }
}

} // namespace
