// The .sbg reader, its timeline and the session text written from it.
#include "sbg.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using sbg::noise_kind;
using sbg::segment_kind;
using sbg::tone_kind;

// A segment as the tables give it: kind, start, length, beat from and to.
struct expected {
    // The kind comes first, so a table row reads as a time line would: {S, 570, 60, 10, 6} is a
    // slide from second 570 to second 630, going from 10 Hz to 6 Hz.
    segment_kind kind;
    // Both in seconds from the start of the session. They are compared as doubles to within a few
    // units in the last place, so the importer's arithmetic may not drift.
    double start, seconds;
    // In hertz. A hold gives the same value twice, and a rest gives 0 and 0.
    float beat_from, beat_to;
};

// The report is always made under the name t.sbg, even when the text came from a file in SBG_DIR.
// That is why expected notes about blocks.sbg or monaural.sbg still start with "t.sbg:".
std::string all_notes(const sbg::import_result& r) { return sbg::report_lines("t.sbg", r.notes); }

// Compares a whole timeline with a table, in order, and what names the case in each failure
// message. The number of segments must match too, so a segment too many is as much a failure as a
// wrong one.
void expect_segments(const sbg::import_result& r, const std::vector<expected>& want,
                     const std::string& what) {
    // The assertion keeps the loop below from indexing past the end of the shorter list. Being in
    // a helper, it returns from this function only: the calling test goes on, so a caller that
    // reads segments[0] itself must assert the size first. The notes are printed because they tell
    // how the importer read each line.
    ASSERT_EQ(r.plan.segments.size(), want.size()) << what << "\n" << all_notes(r);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const sbg::segment& s = r.plan.segments[i];
        EXPECT_EQ(s.kind, want[i].kind) << what << " #" << i;
        EXPECT_DOUBLE_EQ(s.start_s, want[i].start) << what << " #" << i;
        EXPECT_DOUBLE_EQ(s.seconds, want[i].seconds) << what << " #" << i;
        EXPECT_FLOAT_EQ(s.beat_from, want[i].beat_from) << what << " #" << i;
        EXPECT_FLOAT_EQ(s.beat_to, want[i].beat_to) << what << " #" << i;
    }
}

// One-letter names keep a table row on one line: H holds a beat, S slides from one to another, and
// O is a rest, where the light is off.
constexpr auto H = segment_kind::hold;
constexpr auto S = segment_kind::slide;
constexpr auto O = segment_kind::off;

// The rows fix the timing rules. A "==" slide lies evenly around the change: 60 s around 600 runs
// from 570 to 630, and "-F 10000" makes it 10 s, from 595 to 605. With periods of 20 s and 40 s it
// shrinks to 20 s, from 10 to 30, so that it takes half of the shorter period. Into a "->" line
// only the half before the change is left, 570 to 600, because the "->" slide itself starts at
// 600.
TEST(sbg_timeline, each_construct_on_its_own) {
    struct row {
        const char* what;
        const char* sbg;
        std::vector<expected> segments;
    };
    // The tone-sets the rows name. The sign of a beat does not matter to the light: b is written
    // 150-6 and expected as 6 Hz. i has the same beat as b but is isochronic, and m has its
    // beating voice in second place after the mix; a "->" between a and either of them must
    // therefore become a plain hold.
    const char* const SETS = "a: 200+10/20\nb: 150-6/30\ni: 150@6/30\nm: mix/80 150+6/30\noff: -\n";
    // clang-format off
    const row rows[] = {
        {"a hold, then off",        "NOW a\n+00:10 off\n",
                                    {{H, 0, 600, 10, 10}}},
        {"two holds",               "NOW a\n+00:10 b\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 600, 6, 6}}},
        {"== slides over 60 s",     "NOW == a\n+00:10 == b\n+00:20 off\n",
                                    {{H, 0, 570, 10, 10}, {S, 570, 60, 10, 6}, {H, 630, 570, 6, 6}}},
        {"=- does not slide",       "NOW =- a\n+00:10 == b\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 600, 6, 6}}},
        {"-> slides the period",    "NOW a ->\n+00:10 b\n+00:20 off\n",
                                    {{S, 0, 600, 10, 6}, {H, 600, 600, 6, 6}}},
        {"== into ->, before it",   "NOW == a\n+00:10 == b ->\n+00:20 a\n+00:30 off\n",
                                    {{H, 0, 570, 10, 10}, {S, 570, 30, 10, 6}, {S, 600, 600, 6, 10},
                                     {H, 1200, 600, 10, 10}}},
        {"a plain change into ->",  "NOW a\n+00:10 b ->\n+00:20 a\n+00:30 off\n",
                                    {{H, 0, 585, 10, 10}, {H, 585, 15, 6, 6}, {S, 600, 600, 6, 10},
                                     {H, 1200, 600, 10, 10}}},
        {"off in the middle rests", "NOW a\n+00:10 off\n+00:15 b\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {O, 600, 300, 0, 0}, {H, 900, 300, 6, 6}}},
        {"+ counts from NOW",       "NOW a\n+00:10 b\n+00:15 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 300, 6, 6}}},
        {"chains add up",           "NOW a\nNOW+00:04+00:01:30 b\n+00:10 off\n",
                                    {{H, 0, 330, 10, 10}, {H, 330, 270, 6, 6}}},
        {"clock times past 24:00",  "23:50 a\n00:10 b\n00:20:30 off\n",
                                    {{H, 0, 1200, 10, 10}, {H, 1200, 630, 6, 6}}},
        {"a clock time, then +",    "23:00 a\n23:30 b\n+00:10 off\n",
                                    {{H, 0, 1800, 10, 10}, {H, 1800, 600, 6, 6}}},
        {"a later line wins a tie", "NOW a\nNOW b\n+00:01 off\n",
                                    {{H, 0, 60, 6, 6}}},
        {"-L ends it",              "-L 00:12\nNOW a\n+00:10 b\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 120, 6, 6}}},
        {"-E ends at the last",     "-SE\nNOW a\n+00:10 b\n+00:20 a\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 600, 6, 6}}},
        {"-F sets the slide",       "-F 10000\nNOW == a\n+00:10 == b\n+00:20 off\n",
                                    {{H, 0, 595, 10, 10}, {S, 595, 10, 10, 6}, {H, 605, 595, 6, 6}}},
        {"-> into another kind",    "NOW a ->\n+00:10 i\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 600, 6, 6}}},
        {"-> into another place",   "NOW a ->\n+00:10 m\n+00:20 off\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 600, 6, 6}}},
        {"-> from another place",   "NOW m ->\n+00:10 a\n+00:20 off\n",
                                    {{H, 0, 600, 6, 6}, {H, 600, 600, 10, 10}}},
        {"into a -> that cannot slide", "NOW b\n+00:10 a ->\n+00:20 i\n+00:30 off\n",
                                    {{H, 0, 600, 6, 6}, {H, 600, 600, 10, 10}, {H, 1200, 600, 6, 6}}},
        {"one tone-set plays an hour", "NOW a\n",
                                    {{H, 0, 3600, 10, 10}}},
        {"-E and one time line",    "-SE\nNOW a\n",
                                    {{H, 0, 3600, 10, 10}}},
        {"no end: the last plays on", "NOW a\n+00:10 b\n",
                                    {{H, 0, 600, 10, 10}, {H, 600, 3000, 6, 6}}},
        {"no end, past the hour",   "NOW a\n+01:30 b\n",
                                    {{H, 0, 5400, 10, 10}}},
        {"short periods, short slide", "NOW == a\n+00:00:20 == b\n+00:01 off\n",
                                    {{H, 0, 10, 10, 10}, {S, 10, 20, 10, 6}, {H, 30, 30, 6, 6}}},
    };
    // clang-format on
    for (const row& r : rows) {
        // A copy, since the definitions are put into the middle of it.
        std::string text = r.sbg;
        // Option lines come first.
        std::size_t options_end = text.starts_with('-') ? text.find('\n') + 1 : 0;
        // The sets go after a leading option line, because options are only taken before
        // everything else. For "-SE\nNOW a\n" the insertion point is 4, just past the line break;
        // a row without options gets them at 0. Only one option line is skipped, so a row with two
        // would need a change here.
        text.insert(options_end, SETS);
        const sbg::import_result result = sbg::import_sbg(text);
        // Expected rather than asserted, so that the segments are still compared and one bad row
        // does not hide the ones after it.
        EXPECT_TRUE(result.usable) << r.what;
        expect_segments(result, r.segments, r.what);
    }
}

// Reads a file of SBG_DIR whole. A name that cannot be opened gives an empty text rather than an
// error here, and the test then fails on what the importer makes of it.
std::string test_file(const std::string& name) {
    std::ifstream in(std::filesystem::path(SBG_DIR) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The second use of the block repeats the first 480 s later: 0, 150, 270 and 330 come back as 480,
// 630, 750 and 810. Its last hold is 135 s instead of 150 because the change to 3.8 Hz at 960
// leads into a slide and takes the 15 s before it. The two holds at 5 Hz that meet at 480 stay two
// segments; equal neighbours are not joined.
TEST(sbg_timeline, a_block_is_expanded_where_each_use_starts) {
    const sbg::import_result r = sbg::import_sbg(test_file("blocks.sbg"));
    expect_segments(r,
                    {{H, 0, 150, 5, 5},
                     {H, 150, 120, 7.5f, 7.5f},
                     {S, 270, 60, 7.5f, 5},
                     {H, 330, 150, 5, 5},
                     {H, 480, 150, 5, 5},
                     {H, 630, 120, 7.5f, 7.5f},
                     {S, 750, 60, 7.5f, 5},
                     {H, 810, 135, 5, 5},
                     {H, 945, 15, 3.8f, 3.8f}, // a plain change into a slide: before it
                     {S, 960, 300, 3.8f, 5},
                     {H, 1260, 180, 5, 5}},
                    "blocks.sbg");
}

// The expected list is one pair, 120 s at 10 Hz and 120 s at 6 Hz, three times over, so each pair
// starts 240 s after the one before.
TEST(sbg_timeline, a_block_may_use_blocks) {
    const sbg::import_result r = sbg::import_sbg(test_file("nested-blocks.sbg"));
    EXPECT_TRUE(r.usable);
    expect_segments(r,
                    {{H, 0, 120, 10, 10},
                     {H, 120, 120, 6, 6},
                     {H, 240, 120, 10, 10},
                     {H, 360, 120, 6, 6},
                     {H, 480, 120, 10, 10},
                     {H, 600, 120, 6, 6}},
                    "nested-blocks.sbg");
}

TEST(sbg_timeline, one_tone_set_plays_for_the_length_of_a_session_without_an_end) {
    const std::string text = test_file("one-tone-set.sbg");
    const sbg::import_result hour = sbg::import_sbg(text);
    EXPECT_TRUE(hour.usable);
    expect_segments(hour, {{H, 0, 3600, 10, 10}}, "one-tone-set.sbg");
    // The note stands at the line of the last tone-set, the one that is stretched, and names the
    // length it was stretched to.
    EXPECT_NE(all_notes(hour).find("t.sbg:4: the schedule has no end (no -L, no last line that "
                                   "turns it off): the last tone-set plays on to 1:00:00, the "
                                   "length of a session without an end\n"),
              std::string::npos)
        << all_notes(hour);
    // Both fields are set, as for a length the user asked for. The same text then plays 7200 s,
    // and the note ends in "(--length)" instead of calling it the length of a session without an
    // end.
    const sbg::import_result two = sbg::import_sbg(text, {.length_s = 7200, .length_given = true});
    expect_segments(two, {{H, 0, 7200, 10, 10}}, "one-tone-set.sbg, --length 2:00:00");
    EXPECT_NE(all_notes(two).find("plays on to 2:00:00 (--length)\n"), std::string::npos)
        << all_notes(two);
}

// Numbers may start or end with a point, as in ".5" and "10.". Plain tones, and those written with
// +0, beat in pairs: the closest pair counts, so 100/30 is passed over for 200 and 206.5. The
// pair's carrier is its lower tone and its amplitude that of the louder one, in whichever order
// they are written: 208/6 200/10 gives 200 and 10. A binaural voice goes before any such pair,
// even when it is softer.
TEST(sbg_timeline, reads_voices_as_the_tone_generators_write_them) {
    // clang-format off
    struct row {
        // The voices of one tone-set, put after "a: " as they stand.
        const char* voices;
        tone_kind tone;
        // Beat and carrier in hertz, amplitude in the percent written after the slash.
        float beat, carrier, amplitude;
    };
    const row rows[] = {
        // voices                       tone                  beat   carrier amplitude
        {"200+.5/20",                   tone_kind::binaural,   0.5f, 200,    20},
        {"200-10./.5",                  tone_kind::binaural,   10,   200,    0.5f},
        {"150.@4/10.",                  tone_kind::isochronic, 4,    150,    10},
        {"200+0/6.5 208+0/6.5",         tone_kind::monaural,   8,    200,    6.5f},
        {"208/6 200/10",                tone_kind::monaural,   8,    200,    10},
        {"100/30 200/10 206.5/10",      tone_kind::monaural,   6.5f, 200,    10},
        {"300/20 200/10 212/20 pink/5", tone_kind::monaural,   12,   200,    20},
        {"200+4/5 200/30 208/30",       tone_kind::binaural,   4,    200,    5},
    };
    // clang-format on
    for (const row& r : rows) {
        // With -E the session ends at the "off" line, one minute in, so a voice that is understood
        // leaves exactly one segment, a hold.
        const sbg::import_result result =
            sbg::import_sbg("-SE\na: " + std::string(r.voices) + "\noff: -\nNOW a\n+00:01 off\n");
        // An assertion, since the next line takes the first segment and there may be none.
        ASSERT_EQ(result.plan.segments.size(), 1U) << r.voices << "\n" << all_notes(result);
        const sbg::segment& s = result.plan.segments[0];
        EXPECT_EQ(s.kind, segment_kind::hold) << r.voices;
        EXPECT_EQ(s.tone, r.tone) << r.voices;
        EXPECT_FLOAT_EQ(s.beat_from, r.beat) << r.voices;
        EXPECT_FLOAT_EQ(s.carrier_from, r.carrier) << r.voices;
        EXPECT_FLOAT_EQ(s.amplitude_from, r.amplitude) << r.voices;
    }
    // Neither a tone-set of plain tones too far apart or at one frequency,
    // nor a point alone, gives a beat.
    for (const char* voices : {"220/10 330/10", "200/10 200/10", "440/20", "200+./20", "./20"}) {
        // The tone-set is the only one that plays, so without a beat in it there is nothing to
        // flash at and the whole file is refused, not just the voice.
        const sbg::import_result result =
            sbg::import_sbg("-SE\na: " + std::string(voices) + "\noff: -\nNOW a\n+00:01 off\n");
        EXPECT_FALSE(result.usable) << voices;
    }
}

// The light takes the difference of the two tones, 208 - 200 = 8 and 186.5 - 180 = 6.5, and the
// sound is written as a binaural tone on the lower of them.
TEST(sbg_timeline, monaural_beats_flash_at_the_difference_and_sound_binaural) {
    const sbg::import_result r = sbg::import_sbg(test_file("monaural.sbg"));
    expect_segments(r, {{H, 0, 240, 8, 8}, {H, 240, 240, 6.5f, 6.5f}}, "monaural.sbg");
    // Only the source is given, so this also fixes the defaults: exact timing and the style letter
    // S. The second step has no "sound" line because the sound is still binaural; only the carrier
    // and volume that changed are written again.
    EXPECT_EQ(sbg::session_text(r.plan, {.source = "monaural.sbg"}),
              "# Imported from monaural.sbg by pulsarion-import.\n"
              "timing exact\n"
              "sound binaural\n"
              "carrier 200\n"
              "volume 10\n"
              "strobe 8 240 S\n"
              "noise pink 4\n"
              "carrier 180\n"
              "volume 12\n"
              "strobe 6.5 240 S\n");
    // The change in how the tones are heard is noted at the line of the tone-set, with both voices
    // as they were written.
    EXPECT_NE(all_notes(r).find("t.sbg:5: 180/12 and 186.5/12 beat monaurally at 6.5 Hz, which "
                                "the light follows; their sound plays binaural, 180 Hz in one "
                                "ear and 186.5 Hz in the other\n"),
              std::string::npos)
        << all_notes(r);
    // Two monaural sets slide into each other where their tones are in the
    // same places; a binaural set takes other voices.
    const sbg::import_result slides =
        sbg::import_sbg("a: 200+0/10 208+0/10\nb: 200/10 204/10\nc: 200+4/10\noff: -\n"
                        "NOW a ->\n+00:10 b ->\n+00:20 c\n+00:30 off\n");
    // From a to b the beat slides from 208 - 200 = 8 to 204 - 200 = 4 over the whole period. From
    // b to c the beat stays at 4 Hz, but one is monaural and the other binaural, so the "->" gives
    // a hold and c starts a segment of its own.
    expect_segments(slides, {{S, 0, 600, 8, 4}, {H, 600, 600, 4, 4}, {H, 1200, 600, 4, 4}},
                    "monaural slides");
}

TEST(sbg_timeline, carries_the_loudest_beating_voice_and_the_loudest_noise) {
    const sbg::import_result r =
        sbg::import_sbg("a: 100+2/5 300@12.5/40 white/10 brown/30 pink/2 440/50\n"
                        "NOW a\n+00:01 off\noff: -\n");
    // Everything below reads the first segment, so the test must stop here if there is none.
    ASSERT_EQ(r.plan.segments.size(), 1U) << all_notes(r);
    const sbg::segment& s = r.plan.segments[0];
    EXPECT_EQ(s.tone, tone_kind::isochronic);
    EXPECT_FLOAT_EQ(s.beat_from, 12.5f);
    EXPECT_FLOAT_EQ(s.carrier_from, 300);
    EXPECT_FLOAT_EQ(s.amplitude_from, 40);
    EXPECT_EQ(s.noise, noise_kind::brown);
    EXPECT_FLOAT_EQ(s.noise_level, 30);
    const std::string notes = all_notes(r);
    // Each voice left out has a note of its own that names what was carried in its place. They are
    // looked for one by one, so their order is not tested here.
    for (const char* said : {
             "t.sbg:1: 100+2/5 beats more softly than 300@12.5/40, which the light follows: "
             "left out\n",
             "t.sbg:1: white/10 is softer than brown/30, the noise carried: left out\n",
             "t.sbg:1: pink/2 is softer than brown/30, the noise carried: left out\n",
             "t.sbg:1: 440/50 is a tone without a beat: left out\n",
         }) {
        EXPECT_NE(notes.find(said), std::string::npos) << said << "\nin\n" << notes;
    }
}

// Each row gives a text and one line its report must hold; other notes may stand beside it. The
// leading "t.sbg:2:" and the closing line break are part of the match, so a wrong line number or a
// longer message fails.
TEST(sbg_report, names_what_it_leaves_out_with_its_line) {
    // clang-format off
    struct row { const char* sbg; const char* said; };
    // Two rows have numbers to work out. After 23:00, a line at 22:00 is the next day's, 23 hours
    // later, hence 23:00:00 into the session. A block used twice with a bad line in it gives one
    // note with "(2 times)", not two notes.
    const row rows[] = {
        {"a: 200+10/20 mix/80\n",         "t.sbg:1: mix/80 plays a music file: left out\n"},
        {"a: 200+10/20 bell+400/20\n",    "t.sbg:1: bell+400/20 rings a bell: left out\n"},
        {"a: 200+10/20 spin:300+4/20\n",  "t.sbg:1: spin:300+4/20 spins noise between the ears: left out\n"},
        {"a: 200+10/20 wave01:200+4/20\n","t.sbg:1: wave01:200+4/20 plays a waveform of its own: left out\n"},
        {"a: 200+10/20 zap/3\n",          "t.sbg:1: zap/3 is not a voice the importer knows: left out\n"},
        {"a: 200+0.05/20\n",              "t.sbg:1: 200+0.05/20: beat 0.05 Hz is out of 0.1 to 500 Hz: 0.1 Hz is carried\n"},
        {"a: 200+600/20\n",               "t.sbg:1: 200+600/20: beat 600 Hz is out of 0.1 to 500 Hz: 500 Hz is carried\n"},
        {"a: 20+10/20\n",                 "t.sbg:1: 20+10/20: carrier 20 Hz is out of 50 to 1000 Hz: 50 Hz is carried\n"},
        {"-m river.ogg\na: 200+10/20\n",  "t.sbg:1: -m river.ogg: an option a light session cannot carry: left out\n"},
        {"a: 200+10/20\n-SE\n",           "t.sbg:2: -SE: options come before everything else: left out\n"},
        {"a: 200+10/20\nhello there\n",   "t.sbg:2: 'hello there' is no line of a .sbg file: left out\n"},
        {"a: 200+10/20\n+00:05 nosuch\n", "t.sbg:2: '+00:05 nosuch': nosuch is neither a tone-set nor a block: left out\n"},
        {"a: 200+10/20\n+00:05 a b\n",    "t.sbg:2: '+00:05 a b': one word too many, from 'b': left out\n"},
        {"a: 200+10/20\n+00:05 a\nNOW a\n", "t.sbg:3: 'NOW a' comes before the line before it: left out\n"},
        {"a: 200+10/20\nNOW a\n12:00 a\n","t.sbg:3: '12:00 a': a clock time after NOW: left out\n"},
        {"a: 200+10/20\na: 100+4/10\n",   "t.sbg:2: a second definition of a: left out\n"},
        {"a: 200+10/20\nNOW a\n+00:10 a\n","t.sbg:3: the schedule has no end (no -L, no last line that turns it off): the last tone-set plays on to 1:00:00, the length of a session without an end\n"},
        {"a: 200+10/20\nNOW a\n+01:10 a\n","t.sbg:3: the schedule has no end (no -L, no last line that turns it off): the session ends here, at 1:10:00, past the length of 1:00:00 of a session without an end\n"},
        {"a: 200+10/20 300+6/20\n",      "t.sbg:1: 300+6/20 is as loud as 200+10/20, which the light follows as the first of equals: left out\n"},
        {"a: 200+10/20 pink/10 white/10\n", "t.sbg:1: white/10 is as loud as pink/10, the noise carried as the first of equals: left out\n"},
        {"-SE\n-L 00:30\na: 200+10/20\n", "t.sbg:2: -L 0:30:00: -E ends the session instead: left out\n"},
        {"a: 200+10/20\n23:00 a\n22:00 a\n+00:30 off\n", "t.sbg:3: '22:00 a' is earlier on the clock than the clock time before it: taken as the next day's, 23:00:00 into the session\n"},
        {"wave00: 0 5 10 5 0 -5 -10 -5\na: 200+10/20\n", "t.sbg:1: wave00: defines a waveform, which a light session cannot carry: left out\n"},
        {"a: 200+10/20\nx: {\n+00:01 x\n}\nNOW x\n+00:10 a\n", "t.sbg:3: '+00:01 x': the block x is used within itself: left out\n"},
        {"a: 200+10/20\nx: {\n+00:01 nosuch\n}\nNOW x\nNOW+00:01 x\n+00:10 a\n", "t.sbg:3: '+00:01 nosuch': nosuch is neither a tone-set nor a block: left out (2 times)\n"},
        {"a: 220/10 330/10\nb: 200+10/20\nNOW b\n+00:10 a\n", "t.sbg:1: 220/10 and 330/10 are 110 Hz apart, too far to beat (at most 50 Hz)\n"},
        {"a: 200+10/20\nb: 150@6/30\nNOW a ->\n+00:10 b\n+00:20 off\n", "t.sbg:3: the slide into the next tone-set takes other voices than the light follows: the light changes at 0:10:00\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        // The text is only ever added to at its end, so the line numbers in the expected notes
        // stay those of the row.
        std::string text = r.sbg;
        // A row that has time lines of its own, seen by "NOW" or "+00", keeps them; the others get
        // a short schedule so that their tone-set is used. The voice in 200+0.05/20 does not count
        // as a time line, as a point follows its "+0". A new row whose time lines hold neither
        // mark would get a second schedule.
        if (text.find("NOW") == std::string::npos && text.find("+00") == std::string::npos) {
            text += "NOW a\n+00:10 off\noff: -\n";
        } else {
            // Rows may turn the session off without defining it. In a row that does not, the
            // definition adds no time line, so it gives the schedule no end.
            text += "off: -\n";
        }
        const std::string notes = all_notes(sbg::import_sbg(text));
        EXPECT_NE(notes.find(r.said), std::string::npos) << r.said << "\nin\n" << notes;
    }
}

// The ways to have nothing to play: no text, only a comment, tone-sets without time lines, time
// lines whose names are all unknown, and a session of length zero.
TEST(sbg_report, a_file_without_a_schedule_is_not_usable) {
    // clang-format off
    const char* const files[] = {
        "",
        "# nothing but a comment\n",
        "a: 200+10/20\n",
        "NOW nosuch\n+00:10 nosuch\n",
        "-L 00:00\na: 200+10/20\nNOW a\n",
    };
    // clang-format on
    for (const char* text : files) {
        const sbg::import_result r = sbg::import_sbg(text);
        EXPECT_FALSE(r.usable) << text;
        // A refusal must come with at least one note, so that the user is told why.
        EXPECT_FALSE(r.notes.empty()) << text;
    }
}

// The file is refused, yet every line is still accounted for. Two plain tones 110 Hz apart give
// three notes: one for the pair and one for each tone.
TEST(sbg_report, a_file_without_a_beat_is_not_usable_and_says_what_each_line_was) {
    const sbg::import_result r = sbg::import_sbg(test_file("refused/no-beat.sbg"));
    EXPECT_FALSE(r.usable);
    // The whole report is compared, so the order counts too: the note without a line number comes
    // first, then the rest by line, and each time line ends up as a rest.
    EXPECT_EQ(all_notes(r),
              "t.sbg: no beat to flash at: no tone-set of the schedule has a beat\n"
              "t.sbg:3: -E: the session ends at its last time line, 0:15:00\n"
              "t.sbg:4: 440/20 is a tone without a beat: left out\n"
              "t.sbg:5: 220/10 and 330/10 are 110 Hz apart, too far to beat (at most 50 Hz)\n"
              "t.sbg:5: 220/10 is a tone without a beat: left out\n"
              "t.sbg:5: 330/10 is a tone without a beat: left out\n"
              "t.sbg:6: bell+800/20 rings a bell: left out\n"
              "t.sbg:6: bell+1200/10 rings a bell: left out\n"
              "t.sbg:8: 0:00:00 to 0:05:00: rest (no beat)\n"
              "t.sbg:9: 0:05:00 to 0:10:00: rest (no beat)\n"
              "t.sbg:10: 0:10:00 to 0:15:00: rest (no beat)\n");
}

// The whole report again, so a note given twice or added fails. The line at 00:05 starts 0:15:00
// into the session, which puts the line before it at 23:50 the evening before.
TEST(sbg_report, notes_once_each_what_the_importer_decided_for_itself) {
    EXPECT_EQ(all_notes(sbg::import_sbg(test_file("notes.sbg"))),
              "t.sbg:4: -E: the session ends at its last time line, 0:25:00\n"
              "t.sbg:5: -L 0:20:00: -E ends the session instead: left out\n"
              "t.sbg:6: wave00: defines a waveform, which a light session cannot carry: left out\n"
              "t.sbg:8: wave00:150+4/10 plays a waveform of its own: left out\n"
              "t.sbg:10: 0:00:00 to 0:15:00: strobe 10 Hz, binaural, carrier 200 Hz, volume 20 %\n"
              "t.sbg:11: '00:05 theta' is earlier on the clock than the clock time before it: "
              "taken as the next day's, 0:15:00 into the session\n"
              "t.sbg:11: 0:15:00 to 0:25:00: strobe 6 Hz, binaural, carrier 180 Hz, volume 20 %\n");
    // Of voices or noises equally loud the first written is carried, and the later one is noted as
    // its equal rather than as softer.
    EXPECT_EQ(all_notes(sbg::import_sbg(test_file("equal-voices.sbg"))),
              "t.sbg:3: -E: the session ends at its last time line, 0:05:00\n"
              "t.sbg:4: 300+6/20 is as loud as 200+10/20, which the light follows as the first "
              "of equals: left out\n"
              "t.sbg:4: white/10 is as loud as pink/10, the noise carried as the first of "
              "equals: left out\n"
              "t.sbg:6: 0:00:00 to 0:05:00: strobe 10 Hz, binaural, carrier 200 Hz, volume 20 %, "
              "pink noise 10 %\n");
}

TEST(sbg_report, lists_a_hundred_notes_and_counts_the_rest) {
    std::vector<sbg::note> notes;
    for (int line = 1; line <= 150; ++line) {
        // The third value is how often the note arose: 7 is shown as "(7 times)", while 1 adds
        // nothing to the line.
        notes.push_back({line, "note " + std::to_string(line), line == 2 ? 7U : 1U});
    }
    const std::string report = sbg::report_lines("t.sbg", notes);
    EXPECT_TRUE(report.starts_with("t.sbg:1: note 1\nt.sbg:2: note 2 (7 times)\nt.sbg:3: note 3\n"))
        << report;
    EXPECT_TRUE(report.ends_with("t.sbg:100: note 100\n... and 50 more\n")) << report;
    // A hundred notes and the closing line that counts the other 50.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 101);
    // A block of a thousand lines that name no tone-set, used a thousand
    // times: each line is noted once, with how often it was read.
    std::string text = "a: 200+10/20\nx: {\n";
    for (int i = 0; i < 1000; ++i) {
        text +=
            "+00:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + " nosuch\n";
    }
    text += "}\n";
    for (int i = 0; i < 1000; ++i) {
        // The two fields are hours and minutes, so the uses lie a minute apart: i = 75 gives
        // NOW+01:15.
        text += "NOW+" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) + ":" +
                (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + " x\n";
    }
    const sbg::import_result r = sbg::import_sbg(text);
    // One note for each of the thousand lines in the block and room for a few others. Without
    // merging there would be one for every reading, so this is the bound on memory as well as on
    // the report.
    EXPECT_LE(r.notes.size(), 1010U);
    const std::string bounded = all_notes(r);
    EXPECT_EQ(std::count(bounded.begin(), bounded.end(), '\n'), 101) << bounded;
    // A thousand uses of a thousand lines would be a million readings, but reading stops at 100000
    // time lines. That is 100000 / 1000 = 100 uses, hence "(100 times)".
    EXPECT_NE(bounded.find("t.sbg:3: '+00:00:00 nosuch': nosuch is neither a tone-set nor a "
                           "block: left out (100 times)\n"),
              std::string::npos)
        << bounded;
    EXPECT_NE(bounded.find("\n... and "), std::string::npos);
}

// "l" and the level: the name of a block of the tests below.
std::string level_name(int level) {
    std::string name = "l";
    name += std::to_string(level);
    return name;
}

// Nesting is bounded in two ways, and both are tested: by the number of time lines it unfolds to,
// and by its depth. In either case the importer must come back with a note instead of running out
// of time or stack.
TEST(sbg_report, blocks_within_blocks_stop_at_the_bound) {
    // Twenty blocks, each using the one before ten times: 10^20 time lines
    // unbounded.
    std::string text = "a: 200+10/20\nb: 150+6/30\nl0: {\n";
    for (int i = 0; i < 10; ++i) {
        // The two tone-sets take turns, so every second brings a change.
        text += "+00:00:0" + std::to_string(i) + (i % 2 ? " a\n" : " b\n");
    }
    text += "}\n";
    // Each block names the one below it ten times, and l0 already holds ten lines, so every level
    // multiplies the count by ten.
    for (int level = 1; level < 20; ++level) {
        text += level_name(level) + ": {\n";
        for (int i = 0; i < 10; ++i) {
            text += "+00:00:0" + std::to_string(i) + " " + level_name(level - 1) + "\n";
        }
        text += "}\n";
    }
    text += "NOW l19\n+00:10 a\n";
    const sbg::import_result r = sbg::import_sbg(text);
    // Reaching the bound does not refuse the file: what was read up to there still makes a
    // session.
    EXPECT_TRUE(r.usable);
    EXPECT_NE(all_notes(r).find(": more than 100000 time lines: from here on they are left out"),
              std::string::npos);
    // Deeper than a hundred blocks is left out.
    std::string deep = "a: 200+10/20\n";
    // A chain with a single line in each block, so the bound on time lines is never reached and
    // only the depth can stop it. l1 ends the chain by naming the tone-set.
    for (int level = 1; level <= 120; ++level) {
        deep += level_name(level) + ": {\n+00:00 " + (level == 1 ? "a" : level_name(level - 1)) +
                "\n}\n";
    }
    deep += "NOW l120\n+00:10 a\n";
    const std::string notes = all_notes(sbg::import_sbg(deep));
    // l120 is the first block deep, l119 the second, and so on, which makes l21 the hundredth. The
    // line inside it that names l20 would open the hundred-and-first and is the one left out.
    EXPECT_NE(notes.find("'+00:00 l20': blocks nested more than 100 deep: left out"),
              std::string::npos)
        << notes;
}

// The bound also holds without nesting: 3000 uses of a block of 50 lines would be 150000 time
// lines.
TEST(sbg_report, blocks_multiply_time_lines_only_so_far) {
    std::string text = "a: 200+10/20\nb: 150+6/30\nx: {\n";
    for (int i = 0; i < 50; ++i) {
        // Seconds 00 to 49, so one use of the block is over before the next begins a minute later,
        // and no line comes before the one before it.
        text += "+00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " +
                (i % 2 ? "a" : "b") + "\n";
    }
    text += "}\n";
    for (int m = 0; m < 3000; ++m) {
        // The hours run from 10 to 59 and so have two digits without padding: m = 0 gives
        // NOW+10:00 and m = 2999 gives NOW+59:59.
        text += "NOW+" + std::to_string(m / 60 + 10).substr(0, 2) + ":" + (m % 60 < 10 ? "0" : "") +
                std::to_string(m % 60) + " x\n";
    }
    const sbg::import_result r = sbg::import_sbg(text);
    EXPECT_TRUE(r.usable);
    // A time line gives no more than one segment here, so the bound on lines bounds the timeline
    // too.
    EXPECT_LE(r.plan.segments.size(), 100'000U);
    EXPECT_NE(all_notes(r).find(": more than 100000 time lines: from here on they are left out\n"),
              std::string::npos);
}

TEST(sbg_report, says_what_each_time_line_became) {
    const sbg::import_result r =
        sbg::import_sbg("a: 200+10/20 pink/30\nb: 150-6/30\nNOW == a\n+00:10 == b\n+00:20 -\n");
    EXPECT_EQ(all_notes(r),
              "t.sbg:3: 0:00:00 to 0:09:30: strobe 10 Hz, binaural, carrier 200 Hz, volume 20 %, "
              "pink noise 30 %\n"
              "t.sbg:3: 0:09:30 to 0:10:30: ramp 10 Hz to 6 Hz, binaural, carrier 200 Hz to 150 "
              "Hz, volume 20 % to 30 %, pink noise 30 %\n"
              "t.sbg:4: the schedule has no end (no -L, no last line that turns it off): the last "
              "tone-set plays on to 1:00:00, the length of a session without an end\n"
              "t.sbg:4: 0:10:30 to 1:00:00: strobe 6 Hz, binaural, carrier 150 Hz, volume 30 %\n"
              "t.sbg:5: '+00:20 -': - is neither a tone-set nor a block: left out\n");
}

TEST(sbg_writer, writes_steps_and_the_sound_where_it_changes) {
    const sbg::import_result r = sbg::import_sbg("## A test session\n"
                                                 "a: 200+10/20 pink/30\n"
                                                 "b: 150@6.5/30\n"
                                                 "c: 440/10 white/5\n"
                                                 "NOW == a\n+00:10 == b\n+00:20 c\n+00:25 a ->\n"
                                                 "+00:30 b\n+00:35 off\noff: -\n");
    // Without a usable timeline the comparison below would only print a long and misleading
    // difference.
    ASSERT_TRUE(r.usable) << all_notes(r);
    // Settings come before the step they apply to, and only those that changed. The tone-set with
    // a plain tone has no beat but has noise, so it becomes a rest with its noise playing; "noise
    // off" is written when the next set has none. Style A ends every strobe line, inexact timing
    // is written as "timing classic", and the file's own comment follows the heading.
    EXPECT_EQ(
        sbg::session_text(
            r.plan, {.style = 'A', .exact = false, .source = "t.sbg", .comments = r.comments}),
        "# Imported from t.sbg by pulsarion-import.\n"
        "# A test session\n"
        "timing classic\n"
        "noise pink 30\n"
        "sound binaural\n"
        "carrier 200\n"
        "volume 20\n"
        "strobe 10 600 A\n" // binaural does not slide into isochronic
        "noise off\n"
        "sound isochronic\n"
        "carrier 150\n"
        "volume 30\n"
        "strobe 6.5 600 A\n"
        "noise white 5\n"
        "rest 300\n"
        "noise pink 30\n"
        "sound binaural\n"
        "carrier 200\n"
        "volume 20\n"
        "strobe 10 300 A\n" // nor with "->": the light and the sound change at its end
        "noise off\n"
        "sound isochronic\n"
        "carrier 150\n"
        "volume 30\n"
        "strobe 6.5 300 A\n");
}

// The timeline is made by hand, so this tests the writer alone. The tone and noise are left at
// their defaults, which are written as a binaural sound and no noise line.
TEST(sbg_writer, cuts_steps_longer_than_a_day) {
    sbg::timeline plan;
    sbg::segment s;
    s.kind = segment_kind::slide;
    // 129600 s, a day and a half. The cut falls after 86400 s, two thirds of the way, where the
    // beat is 10 - 6 * 2 / 3 = 6 Hz. The first ramp must end and the second begin there, or the
    // light would jump at the cut.
    s.seconds = 36 * 3600;
    s.beat_from = 10;
    s.beat_to = 4;
    // Equal ends, so that only the beat slides and the carrier and volume are written once for
    // both parts.
    s.carrier_from = s.carrier_to = 200;
    s.amplitude_from = s.amplitude_to = 50;
    plan.segments.push_back(s);
    EXPECT_EQ(sbg::session_text(plan, {.source = "x.sbg"}),
              "# Imported from x.sbg by pulsarion-import.\n"
              "timing exact\n"
              "sound binaural\n"
              "carrier 200\n"
              "volume 50\n"
              "ramp 10 6 86400 S\n"
              "ramp 6 4 43200 S\n");
}

// The beat on a slide lies on a straight line: halfway from 10 to 6, at 300 s, it is 8.
TEST(sbg_timeline, light_follows_holds_and_slides) {
    const sbg::import_result r = sbg::import_sbg("a: 200+10/20\nb: 150-6/30\n"
                                                 "NOW a ->\n+00:10 b\n+00:15 off\n+00:20 a\n"
                                                 "+00:21 off\noff: -\n");
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 0), 10);
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 300), 8);
    // The end of the slide and the start of the hold share this second, and both give 6 Hz, so it
    // does not matter which of them is asked.
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 600), 6);
    // The rest runs from 900 to 1200, and the session ends at 1260. Both within a rest and after
    // the end the answer is 0, not the last beat played.
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 950), 0);  // resting
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 1300), 0); // past the end
}

} // namespace
