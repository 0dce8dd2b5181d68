// What a session adds up to, and its chart bounded in size.
#include "figures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The step tables below give kind, from, to, seconds and style in that order. Whatever a row
// leaves out keeps the session_step defaults: 50 % duty, a square wave, and no brightness or sound
// change.
constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;
constexpr step_kind RAMP = step_kind::ramp;
constexpr step_kind REST = step_kind::rest;

// survey takes a ramp one stretch of equal half-periods at a time, while the sums here call next()
// for each cycle, so the two must agree to the microsecond. The ramp's first cycle at 30 Hz rounds
// to a half-period of 16 667 us, which flashes at 29.9994 Hz and so counts as beta, not gamma.
TEST(Figures, ARampsBandsAreItsCyclesOneByOne) {
    const session_step steps[] = {
        {RAMP, 30, 2, 60, 'A'},
        {STROBE, 20, 20, 10, 'S'},
        {REST, 0, 0, 1.5f, 'S'},
    };
    const session_program program{"", true, steps, flash_timing::exact};
    plan::session_figures figures;
    ASSERT_TRUE(plan::survey(program, figures));
    // The same sums, cycle by cycle.
    plan::session_figures naive;
    plan::session_walk walk(program);
    plan::planned_run run{};
    while (walk.next(run)) {
        naive.real_us += static_cast<std::uint64_t>(run.length_us);
        if (run.kind == plan::run_kind::ramp) {
            // Each cycle as long as it lights the run (exact: the last cut).
            ramp_walk w = run.walk();
            // Where the cycle before ended, from the ramp's start.
            std::uint64_t at = 0;
            for (std::int32_t half = w.next(); half > 0; half = w.next()) {
                // next() has already moved at_us past the cycle it returned. The last cycle may
                // reach beyond the run, so its end is held to the run's length; without that the
                // band sums would exceed the real time.
                const std::uint64_t end =
                    std::min(w.at_us, static_cast<std::uint64_t>(run.length_us));
                naive.add_cycles(flash_hz(half, run.clock), end - at);
                at = end;
            }
        } else if (run.flashes()) {
            naive.add_cycles(run.flash_hz(), static_cast<std::uint64_t>(run.length_us));
        }
    }
    EXPECT_EQ(figures.real_us, naive.real_us);
    for (std::size_t b = 0; b < std::size(plan::BANDS); ++b) {
        EXPECT_EQ(figures.band_us[b], naive.band_us[b]) << plan::BANDS[b].name;
    }
    EXPECT_EQ(figures.sensitive_us, naive.sensitive_us);
    // Compared exactly, not nearly: both sides get their frequencies from whole half-periods by
    // the same formula.
    EXPECT_EQ(figures.lowest, naive.lowest);
    EXPECT_EQ(figures.highest, naive.highest);
    // The strobe run gives about 10 s. The ramp falls 28 Hz in 60 s, so it spends some 21 s more
    // between 25 and 15 Hz.
    EXPECT_GT(figures.sensitive_us, 10'000'000u); // the strobe run and part of the ramp
}

TEST(Figures, GammaIsAbove30Hz) {
    // 40 Hz and 31 Hz, exact, and 29 Hz, 10 s each (30 Hz exact flashes
    // at 29.9994 Hz, in beta).
    const session_step steps[] = {
        {STROBE, 40, 40, 10, 'S'},
        {STROBE, 31, 31, 10, 'S'},
        {STROBE, 29, 29, 10, 'S'},
    };
    plan::session_figures figures;
    ASSERT_TRUE(plan::survey({"", true, steps, flash_timing::exact}, figures));
    // The indices below count back from the end of BANDS, so gamma has to be its last entry and
    // beta the one before.
    ASSERT_STREQ(plan::BANDS[std::size(plan::BANDS) - 1].name, "gamma");
    // Each run ends with the cycle that reaches its time.
    EXPECT_GE(figures.band_us[std::size(plan::BANDS) - 1], 20'000'000u);
    // The 0.1 s of room is for whole cycles. At 31 Hz a cycle lasts 32 258 us; 310 of them stop 20
    // us short of 10 s, so one more follows.
    EXPECT_LT(figures.band_us[std::size(plan::BANDS) - 1], 20'100'000u);
    EXPECT_GE(figures.band_us[std::size(plan::BANDS) - 2], 10'000'000u);
    EXPECT_LT(figures.band_us[std::size(plan::BANDS) - 2], 10'100'000u);
    EXPECT_EQ(figures.sensitive_us, 0u);
}

// The flag is set before the walk begins, so the answer must be false and the figures partial. How
// many runs are still counted is left open: the test asks only for less time than the whole
// session has.
TEST(Figures, AStopEndsTheWalk) {
    const session_step steps[] = {{SLIP, 0.1f, 500, 1, 'A'}};
    plan::session_figures whole;
    EXPECT_TRUE(plan::survey({"", true, steps}, whole));
    const std::atomic<bool> stop{true};
    plan::session_figures figures;
    EXPECT_FALSE(plan::survey({"", true, steps}, figures, nullptr, &stop));
    EXPECT_LT(figures.real_us, whole.real_us);
}

// At the chart's first resolution nothing here is close enough to merge. The slip goes in tenths
// of a hertz and makes three runs (10, 9.9 and 9.8 Hz), and the ramp is a single one, so runs[3]
// is the ramp while steps[2] is its step.
TEST(Chart, FewRunsAreKeptAsTheyAre) {
    const session_step steps[] = {
        {SLIP, 10, 9.8f, 3, 'S'},
        {REST, 0, 0, 2, 'S'},
        {RAMP, 6, 4, 5, 'A'},
    };
    plan::session_figures figures;
    plan::session_chart chart;
    plan::survey({"", true, steps}, figures, &chart);
    ASSERT_EQ(chart.runs.size(), 4u); // a rest is a gap
    ASSERT_EQ(chart.steps.size(), 3u);
    EXPECT_EQ(chart.real_us, static_cast<std::int64_t>(figures.real_us));
    // The rest has no chart_run, so its start shows only as the end of the slip's last run.
    EXPECT_EQ(chart.steps[1].start_us, chart.runs[2].start_us + chart.runs[2].length_us);
    EXPECT_EQ(chart.steps[1].length_us, 2'000'000);
    EXPECT_TRUE(chart.runs[3].ramp);
    EXPECT_EQ(chart.runs[3].style, 'A');
    EXPECT_FLOAT_EQ(chart.runs[3].to_frequency, 4);
    EXPECT_EQ(chart.runs[3].step, 2u);
    EXPECT_FLOAT_EQ(chart.lowest, 4);
    EXPECT_FLOAT_EQ(chart.highest, 10);
    for (const plan::chart_run& run : chart.runs) {
        EXPECT_EQ(run.runs, 1u);
    }
}

TEST(Chart, ManyRunsMergeIntoABoundedChartThatKeepsTheirRange) {
    // 100 slips of 5000 runs each over a second: half a million runs.
    std::vector<session_step> steps(100, {SLIP, 0.1f, 500, 1, 'A'});
    // The only step in style 'S', which is how it is found again among the chart's runs below.
    steps[40] = {STROBE, 700.0f / 7, 100, 30, 'S'}; // one long run among them
    plan::session_figures figures;
    // With 500 points the chart may hold up to 1000 runs and 1000 steps before it coarsens.
    plan::session_chart chart(500);
    plan::survey({"", true, steps}, figures, &chart);
    EXPECT_LE(chart.runs.size(), 1000u);
    EXPECT_LE(chart.steps.size(), 1000u);
    std::uint64_t merged = 0;
    std::size_t steps_merged = 0;
    std::int64_t at = 0;
    for (const plan::chart_run& run : chart.runs) {
        merged += run.runs;
        // At least, not equal: time without flashes leaves a gap between runs.
        EXPECT_GE(run.start_us, at); // in order, apart
        at = run.start_us + run.length_us;
    }
    for (const plan::chart_step& step : chart.steps) {
        steps_merged += step.steps;
    }
    std::uint64_t flashing = 0; // the last run of each slip, past 500 Hz, flashes not
    const session_program program{"", true, steps};
    plan::session_walk walk(program);
    for (plan::planned_run run{}; walk.next(run);) {
        flashing += run.flashes() ? 1 : 0;
    }
    // 99 slips with 4999 flashing runs each make 494 901, and the strobe run takes the count past
    // that.
    EXPECT_GT(flashing, 99u * 4999);
    // Merging adds up the counts, so no flashing run may be lost or counted twice however often
    // the resolution doubles.
    EXPECT_EQ(merged, flashing);
    EXPECT_EQ(steps_merged, steps.size());
    EXPECT_EQ(at, chart.real_us);
    // Not 0.1 itself: as a float 0.1 lies slightly above a tenth, so the classic half-period
    // truncates to 4999 ms and flashes at about 0.10002 Hz.
    EXPECT_FLOAT_EQ(chart.lowest,
                    flash_hz(half_period_us(0.1f, flash_timing::classic), flash_timing::classic));
    EXPECT_FLOAT_EQ(chart.highest, 500);
    // The long run stays a run of its own.
    const auto alone = std::find_if(chart.runs.begin(), chart.runs.end(),
                                    [](const plan::chart_run& r) { return r.style == 'S'; });
    // A merged stretch keeps its first run's style. Had the strobe run merged into a slip's run
    // before it, no 'S' would be left to find; had later runs merged into it, its count would be
    // above 1.
    ASSERT_NE(alone, chart.runs.end());
    EXPECT_EQ(alone->runs, 1u);
    EXPECT_EQ(alone->length_us, 30'000'000);
}

// With no runs at all, the number of steps alone has to make the chart coarsen: 140 000 steps in
// at most 2000 entries is 70 or more to an entry on average. The total, 140 000 000 000 us, also
// needs more than 32 bits.
TEST(Chart, RestsAloneMergeTheirSteps) {
    const std::vector<session_step> steps(140'000, {REST, 0, 0, 1, 'S'});
    plan::session_figures figures;
    plan::session_chart chart;
    plan::survey({"", true, steps}, figures, &chart);
    EXPECT_TRUE(chart.runs.empty());
    EXPECT_LE(chart.steps.size(), 2 * plan::session_chart::CHART_POINTS);
    EXPECT_EQ(chart.real_us, 140'000'000'000);
}

// The value a lane has at a time: the stretch there, along its line.
float lane_at(const plan::chart_lane& lane, std::int64_t us) {
    for (const plan::lane_stretch& s : lane.stretches) {
        // The end is left out, so at a boundary the later stretch answers, and a stretch of no
        // length never matches and never divides by zero.
        if (us >= s.start_us && us < s.start_us + s.length_us) {
            // Worked out in double because a float holds every whole number only up to 16 777 216,
            // which is under 17 s in microseconds.
            return static_cast<float>(s.from + (static_cast<double>(s.to) - s.from) *
                                                   static_cast<double>(us - s.start_us) /
                                                   static_cast<double>(s.length_us));
        }
    }
    // No stretch covers the time; no setting goes below 0, so this cannot pass for a value.
    return -1;
}

TEST(Lanes, TheBrightnessGlidesAcrossRunsAsOneStretch) {
    // A second at 1 %, then up to 100 % over a minute, through a slip's
    // runs and a rest, at 40 Hz and on.
    session_step dim{STROBE, 40, 40, 1, 'S'};
    dim.brightness_set = true;
    dim.brightness = 1;
    session_step up{SLIP, 10, 8, 30, 'S'};
    up.brightness_set = true;
    up.brightness = 100;
    up.brightness_over = 60;
    // The last two steps carry the default brightness of 100 but not brightness_set, so they leave
    // the glide running. It ends at 61 s, in the middle of the last strobe run, and the lane has
    // to split there rather than at a run's edge.
    const session_step steps[] = {dim, up, {REST, 0, 0, 10, 'S'}, {STROBE, 40, 40, 60, 'S'}};
    plan::session_figures figures;
    plan::session_chart chart;
    ASSERT_TRUE(plan::survey({"", true, steps, flash_timing::exact}, figures, &chart));
    const std::vector<plan::lane_stretch>& b = chart.brightness.stretches;
    ASSERT_EQ(b.size(), 3u); // held, the glide, held
    EXPECT_EQ(b[0].start_us, 0);
    EXPECT_EQ(b[0].length_us, 1'000'000);
    EXPECT_FLOAT_EQ(b[0].from, 1);
    EXPECT_FLOAT_EQ(b[0].to, 1);
    EXPECT_EQ(b[1].start_us, 1'000'000);
    EXPECT_EQ(b[1].length_us, 60'000'000);
    EXPECT_FLOAT_EQ(b[1].to, 100);
    // Halfway through the glide: 1 + 99 * 30 / 60 = 50.5.
    EXPECT_NEAR(lane_at(chart.brightness, 31'000'000), 50.5f, 0.01f);
    EXPECT_EQ(b[2].start_us + b[2].length_us, chart.real_us);
    // No step names a sound change, so the sound lanes stay empty, while the brightness lane is
    // drawn for any session.
    EXPECT_FALSE(chart.sounds);
    EXPECT_TRUE(chart.carrier.stretches.empty());
}

// The lane shows the setting, not the light given: it reads 20 during the rest although the eyes
// are dark. The second strobe run has no brightness statement of its own, so it stays at 20
// instead of returning to 100.
TEST(Lanes, ABrightnessWrittenBeforeARestTakesItsPlaceWithTheRest) {
    session_step rest{REST, 0, 0, 10, 'S'};
    rest.brightness_set = true;
    rest.brightness = 20;
    const session_step steps[] = {
        {STROBE, 10, 10, 10, 'S'}, rest, {STROBE, 10, 10, 10, 'S'}, {REST, 0, 0, 5, 'S'}};
    plan::session_figures figures;
    plan::session_chart chart;
    ASSERT_TRUE(plan::survey({"", true, steps}, figures, &chart));
    EXPECT_FLOAT_EQ(lane_at(chart.brightness, 5'000'000), 100);
    EXPECT_FLOAT_EQ(lane_at(chart.brightness, 15'000'000), 20);
    EXPECT_FLOAT_EQ(lane_at(chart.brightness, 32'000'000), 20); // the last rest, to the end
    EXPECT_EQ(chart.brightness.stretches.back().start_us +
                  chart.brightness.stretches.back().length_us,
              chart.real_us);
}

TEST(Lanes, TheSoundFollowsItsStatementsFromTheirSteps) {
    // Step 1 at the defaults (200 Hz, 30 %); step 2 glides the carrier to
    // 400 Hz over 20 s and adds pink noise; step 3 turns the tones off;
    // step 4 isochronic at 10 %, the noise off.
    std::vector<sound_change> sounds(3);
    sounds[0].carrier_set = true;
    sounds[0].carrier_hz = 400;
    sounds[0].carrier_over_s = 20;
    sounds[0].noise_set = true;
    sounds[0].noise = noise_kind::pink;
    sounds[0].noise_percent = 15;
    sounds[1].kind_set = true;
    sounds[1].tones = false;
    sounds[2].kind_set = true;
    sounds[2].kind = sound_kind::isochronic;
    sounds[2].volume_set = true;
    sounds[2].volume_percent = 10;
    sounds[2].noise_set = true;
    sounds[2].noise = noise_kind::off;
    std::vector<session_step> steps(4, {STROBE, 10, 10, 40, 'S'});
    // A step's sound counts from 1, with 0 for no change, so step i takes sounds[i - 1] and the
    // first step keeps the defaults. The steps start at 0, 40, 80 and 120 s, from which the times
    // checked below follow.
    for (std::uint32_t i = 1; i < 4; ++i) {
        steps[i].sound = i;
    }
    session_program program{"", true, steps, flash_timing::exact, sounds};
    plan::session_figures figures;
    plan::session_chart chart;
    ASSERT_TRUE(plan::survey(program, figures, &chart));
    ASSERT_TRUE(chart.sounds);
    EXPECT_FLOAT_EQ(lane_at(chart.carrier, 20'000'000), 200);
    // The glide runs from 40 s to 60 s, so 10 s into it the carrier is halfway from 200 to 400 Hz.
    EXPECT_NEAR(lane_at(chart.carrier, 50'000'000), 300, 0.01);
    EXPECT_FLOAT_EQ(lane_at(chart.carrier, 70'000'000), 400);
    EXPECT_FLOAT_EQ(lane_at(chart.volume, 70'000'000), 30);
    EXPECT_FLOAT_EQ(lane_at(chart.volume, 90'000'000), 0); // the tones off
    // The third change leaves tones at its default of true, so setting the kind also turns the
    // tones on again.
    EXPECT_FLOAT_EQ(lane_at(chart.volume, 150'000'000), 10);
    EXPECT_FLOAT_EQ(lane_at(chart.noise, 20'000'000), 0);
    EXPECT_FLOAT_EQ(lane_at(chart.noise, 60'000'000), 15);
    EXPECT_FLOAT_EQ(lane_at(chart.noise, 150'000'000), 0);
    const auto kind_at = [](const plan::chart_lane& lane, std::int64_t us) {
        for (const plan::lane_stretch& s : lane.stretches) {
            if (us >= s.start_us && us < s.start_us + s.length_us) {
                return static_cast<int>(s.kind);
            }
        }
        return -1;
    };
    // In the tone lanes kind 0 means the tones are off, and a sound_kind is stored one higher to
    // keep binaural apart from that. The noise lane stores its noise_kind as it is, since off is
    // already one of its values.
    EXPECT_EQ(kind_at(chart.carrier, 20'000'000), 1 + static_cast<int>(sound_kind::binaural));
    EXPECT_EQ(kind_at(chart.carrier, 90'000'000), 0);
    EXPECT_EQ(kind_at(chart.carrier, 150'000'000), 1 + static_cast<int>(sound_kind::isochronic));
    EXPECT_EQ(kind_at(chart.noise, 60'000'000), static_cast<int>(noise_kind::pink));
    // Each sound lane must start at 0, before the first statement, and run on to the session's
    // end.
    for (const plan::chart_lane* lane : {&chart.carrier, &chart.volume, &chart.noise}) {
        std::int64_t at = 0;
        for (const plan::lane_stretch& s : lane->stretches) {
            EXPECT_EQ(s.start_us, at); // one after the other, no gap
            at = s.start_us + s.length_us;
        }
        EXPECT_EQ(at, chart.real_us);
    }
}

// The lane counterpart of the test with many runs: here the stretches of the volume lane are what
// outgrow the chart's limit of 1000.
TEST(Lanes, ManyChangesMergeIntoBoundedLanesThatKeepTheirRange) {
    // 20 000 steps of a second, the volume up and down at each.
    std::vector<sound_change> sounds(2);
    sounds[0].volume_set = true;
    sounds[0].volume_percent = 80;
    sounds[1].volume_set = true;
    sounds[1].volume_percent = 5;
    std::vector<session_step> steps(20'000, {STROBE, 10, 10, 1, 'S'});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].sound = static_cast<std::uint32_t>(1 + i % 2);
    }
    plan::session_figures figures;
    plan::session_chart chart(500);
    ASSERT_TRUE(plan::survey({"", true, steps, flash_timing::classic, sounds}, figures, &chart));
    EXPECT_LE(chart.volume.stretches.size(), 1000u);
    std::uint64_t merged = 0;
    float lowest = 100;
    float highest = 0;
    for (const plan::lane_stretch& s : chart.volume.stretches) {
        merged += s.stretches;
        lowest = std::min(lowest, s.lowest);
        highest = std::max(highest, s.highest);
    }
    // Each change is a short glide of 20 ms and then a held value, so there are more stretches
    // than steps.
    EXPECT_GT(merged, 20'000u);
    // Once merged, a stretch's own start and end can miss the extremes, so the range is read from
    // its lowest and highest.
    EXPECT_FLOAT_EQ(lowest, 5);
    EXPECT_FLOAT_EQ(highest, 80);
}

} // namespace
