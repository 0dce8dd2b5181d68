// The .sbg reader, its timeline and the session text written from it.
#include "sbg.h"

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
    segment_kind kind;
    double start, seconds;
    float beat_from, beat_to;
};

std::string all_notes(const sbg::import_result& r) { return sbg::report_lines("t.sbg", r.notes); }

void expect_segments(const sbg::import_result& r, const std::vector<expected>& want,
                     const std::string& what) {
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

constexpr auto H = segment_kind::hold;
constexpr auto S = segment_kind::slide;
constexpr auto O = segment_kind::off;

TEST(sbg_timeline, each_construct_on_its_own) {
    struct row {
        const char* what;
        const char* sbg;
        std::vector<expected> segments;
    };
    const char* const SETS = "a: 200+10/20\nb: 150-6/30\noff: -\n";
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
        {"short periods, short slide", "NOW == a\n+00:00:20 == b\n+00:01 off\n",
                                    {{H, 0, 10, 10, 10}, {S, 10, 20, 10, 6}, {H, 30, 30, 6, 6}}},
    };
    // clang-format on
    for (const row& r : rows) {
        std::string text = r.sbg;
        // Option lines come first.
        std::size_t options_end = text.starts_with('-') ? text.find('\n') + 1 : 0;
        text.insert(options_end, SETS);
        const sbg::import_result result = sbg::import_sbg(text);
        EXPECT_TRUE(result.usable) << r.what;
        expect_segments(result, r.segments, r.what);
    }
}

TEST(sbg_timeline, a_block_is_expanded_where_each_use_starts) {
    std::ifstream in(std::filesystem::path(SBG_DIR) / "blocks.sbg");
    std::stringstream text;
    text << in.rdbuf();
    const sbg::import_result r = sbg::import_sbg(text.str());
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

TEST(sbg_timeline, carries_the_loudest_beating_voice_and_the_loudest_noise) {
    const sbg::import_result r =
        sbg::import_sbg("a: 100+2/5 300@12.5/40 white/10 brown/30 pink/2 440/50\n"
                        "NOW a\n+00:01 off\noff: -\n");
    ASSERT_EQ(r.plan.segments.size(), 1U) << all_notes(r);
    const sbg::segment& s = r.plan.segments[0];
    EXPECT_EQ(s.tone, tone_kind::isochronic);
    EXPECT_FLOAT_EQ(s.beat_from, 12.5f);
    EXPECT_FLOAT_EQ(s.carrier_from, 300);
    EXPECT_FLOAT_EQ(s.amplitude_from, 40);
    EXPECT_EQ(s.noise, noise_kind::brown);
    EXPECT_FLOAT_EQ(s.noise_level, 30);
    const std::string notes = all_notes(r);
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

TEST(sbg_report, names_what_it_leaves_out_with_its_line) {
    // clang-format off
    struct row { const char* sbg; const char* said; };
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
        {"a: 200+10/20\nNOW a\n+00:10 a\n","t.sbg:3: the schedule has no end (no -L, no last line that turns it off): the session ends here, at 0:10:00\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        std::string text = r.sbg;
        if (text.find("NOW") == std::string::npos && text.find("+00") == std::string::npos) {
            text += "NOW a\n+00:10 off\noff: -\n";
        } else {
            text += "off: -\n";
        }
        const std::string notes = all_notes(sbg::import_sbg(text));
        EXPECT_NE(notes.find(r.said), std::string::npos) << r.said << "\nin\n" << notes;
    }
}

TEST(sbg_report, a_file_without_a_schedule_is_not_usable) {
    // clang-format off
    const char* const files[] = {
        "",
        "# nothing but a comment\n",
        "a: 200+10/20\n",
        "NOW nosuch\n+00:10 nosuch\n",
        "a: 200+10/20\nNOW a\n",
    };
    // clang-format on
    for (const char* text : files) {
        const sbg::import_result r = sbg::import_sbg(text);
        EXPECT_FALSE(r.usable) << text;
        EXPECT_FALSE(r.notes.empty()) << text;
    }
}

TEST(sbg_report, blocks_multiply_time_lines_only_so_far) {
    std::string text = "a: 200+10/20\nb: 150+6/30\nx: {\n";
    for (int i = 0; i < 50; ++i) {
        text += "+00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " +
                (i % 2 ? "a" : "b") + "\n";
    }
    text += "}\n";
    for (int m = 0; m < 3000; ++m) {
        text += "NOW+" + std::to_string(m / 60 + 10).substr(0, 2) + ":" + (m % 60 < 10 ? "0" : "") +
                std::to_string(m % 60) + " x\n";
    }
    const sbg::import_result r = sbg::import_sbg(text);
    EXPECT_TRUE(r.usable);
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
              "t.sbg:3: 0:09:30 to 0:10:00: ramp 10 Hz to 6 Hz, binaural, carrier 200 Hz to 150 "
              "Hz, volume 20 % to 30 %, pink noise 30 %\n"
              "t.sbg:4: the schedule has no end (no -L, no last line that turns it off): the "
              "session ends here, at 0:10:00\n"
              "t.sbg:5: '+00:20 -': - is neither a tone-set nor a block: left out\n");
}

TEST(sbg_writer, writes_steps_and_the_sound_where_it_changes) {
    const sbg::import_result r = sbg::import_sbg("## A test session\n"
                                                 "a: 200+10/20 pink/30\n"
                                                 "b: 150@6.5/30\n"
                                                 "c: 440/10 white/5\n"
                                                 "NOW == a\n+00:10 == b\n+00:20 c\n+00:25 a ->\n"
                                                 "+00:30 b\n+00:35 off\noff: -\n");
    ASSERT_TRUE(r.usable) << all_notes(r);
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
        "rest 285\n" // a plain change into a slide comes in the fade before it
        "noise pink 30\n"
        "sound binaural\n"
        "carrier 200\n"
        "volume 20\n"
        "strobe 10 15 A\n"
        "carrier 150 over 300\n"
        "volume 30 over 300\n"
        "ramp 10 6.5 300 A\n"
        "noise off\n"
        "sound isochronic\n"
        "strobe 6.5 300 A\n");
}

TEST(sbg_writer, cuts_steps_longer_than_a_day) {
    sbg::timeline plan;
    sbg::segment s;
    s.kind = segment_kind::slide;
    s.seconds = 36 * 3600;
    s.beat_from = 10;
    s.beat_to = 4;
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

TEST(sbg_timeline, light_follows_holds_and_slides) {
    const sbg::import_result r = sbg::import_sbg("a: 200+10/20\nb: 150-6/30\n"
                                                 "NOW a ->\n+00:10 b\n+00:15 off\n+00:20 a\n"
                                                 "+00:21 off\noff: -\n");
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 0), 10);
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 300), 8);
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 600), 6);
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 950), 0);  // resting
    EXPECT_DOUBLE_EQ(sbg::light_hz_at(r.plan, 1300), 0); // past the end
}

} // namespace
