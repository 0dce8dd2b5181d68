// A session walked as runs, a ramp as stretches of one half-period, a run as
// cycles and a cycle as edges.
#include "cycles.h"
#include "figures.h"
#include "walk.h"

#include <gtest/gtest.h>

#include <numbers>
#include <ostream>
#include <vector>

namespace plan {
[[maybe_unused]] void PrintTo(const light_edge& e, std::ostream* out) {
    *out << "{" << e.at_us << ", " << e.lit.left << e.lit.right << ", " << e.left_level << ", "
         << e.right_level << "}";
}
} // namespace plan

namespace {

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;
constexpr step_kind RAMP = step_kind::ramp;
constexpr step_kind REST = step_kind::rest;

struct walked {
    plan::planned_run run;
    std::size_t step;
    bool begins;
    bool ends;
    plan::light_after after;
};

std::vector<walked> walk_all(const session_program& program) {
    std::vector<walked> out;
    plan::session_walk walk(program);
    plan::planned_run run{};
    while (walk.next(run)) {
        out.push_back({run, walk.step(), walk.step_begins(), walk.step_ends(), walk.after()});
    }
    return out;
}

TEST(SessionWalk, StepsRunsAndWhatFollowsEach) {
    const session_step steps[] = {
        {SLIP, 8, 7.8f, 3, 'A'}, // two steps, three runs: 8, 7.9, 7.8 Hz
        {REST, 0, 0, 2, 'S'},
        {RAMP, 4, 6, 5, 'S'},
        {STROBE, 10, 10, 1, 'A'},
    };
    const session_program program{"", true, steps, flash_timing::exact};
    const std::vector<walked> runs = walk_all(program);
    ASSERT_EQ(runs.size(), 6u);
    // clang-format off
    struct row { std::size_t step; bool begins; bool ends; plan::run_kind kind; float hz; };
    const row rows[] = {
        // step begins ends   kind                     Hz
        {0,    true,  false,  plan::run_kind::flash,   8},
        {0,    false, false,  plan::run_kind::flash,   7.9f},
        {0,    false, true,   plan::run_kind::flash,   7.8f},
        {1,    true,  true,   plan::run_kind::rest,    0},
        {2,    true,  true,   plan::run_kind::ramp,    4},
        {3,    true,  true,   plan::run_kind::flash,   10},
    };
    // clang-format on
    std::int64_t at = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].step, rows[i].step);
        EXPECT_EQ(runs[i].begins, rows[i].begins);
        EXPECT_EQ(runs[i].ends, rows[i].ends);
        EXPECT_EQ(runs[i].run.kind, rows[i].kind);
        EXPECT_FLOAT_EQ(runs[i].run.frequency, rows[i].hz);
        EXPECT_EQ(runs[i].run.start_us, at); // each starts where the last ended
        at += runs[i].run.length_us;
    }
    // Exact: the slip's three runs share its 3 s, each begun where the light's
    // phase stood (8 Hz ends a second on a cycle's end; 7.9 Hz does not).
    EXPECT_EQ(runs[0].run.length_us, 1'000'000);
    EXPECT_EQ(runs[0].run.phase_us, 0);
    EXPECT_EQ(runs[1].run.phase_us, 0);
    EXPECT_GT(runs[2].run.phase_us, 0);
    EXPECT_EQ(runs[4].run.phase_us, 0); // after a rest, afresh
    EXPECT_EQ(runs[3].run.length_us, 2'000'000);
    // What follows: the next run, a rest before the rest, a rest after the last.
    EXPECT_EQ(runs[0].after.what, plan::light_after::run);
    EXPECT_FLOAT_EQ(runs[0].after.frequency, 7.9f);
    EXPECT_EQ(runs[0].after.style, 'A');
    EXPECT_EQ(runs[0].after.timing, flash_timing::exact);
    EXPECT_EQ(runs[2].after.what, plan::light_after::rest);
    EXPECT_EQ(runs[3].after.what, plan::light_after::run);
    EXPECT_FLOAT_EQ(runs[3].after.frequency, 4);
    EXPECT_EQ(runs[4].after.style, 'A');
    EXPECT_EQ(runs[5].after.what, plan::light_after::rest);
}

TEST(SessionWalk, ASkippedStepKeepsTheSessionsTime) {
    const session_step steps[] = {
        {SLIP, 10, 9, 10, 'S'},
        {STROBE, 5, 5, 2, 'S'},
    };
    const session_program program{"", false, steps, flash_timing::classic};
    const std::vector<walked> all = walk_all(program);
    plan::session_walk walk(program);
    plan::planned_run run{};
    ASSERT_TRUE(walk.next(run));
    walk.skip_step();
    ASSERT_TRUE(walk.next(run));
    EXPECT_EQ(walk.step(), 1u);
    EXPECT_TRUE(walk.step_begins());
    EXPECT_EQ(run.start_us, all.back().run.start_us);
    EXPECT_FALSE(walk.next(run));
}

TEST(SessionWalk, BrightnessGlidesAcrossSteps) {
    // From 100 % at 0 s down to 20 % over 4 s: 2 s in the first step, 2 in the second.
    session_step glide{STROBE, 10, 10, 2, 'S'};
    glide.brightness_set = true;
    glide.brightness = 20;
    glide.brightness_over = 4;
    const session_step after{STROBE, 10, 10, 4, 'S'};
    const session_step steps[] = {glide, after};
    const std::vector<walked> runs = walk_all({"", true, steps, flash_timing::exact});
    ASSERT_EQ(runs.size(), 2u);
    const plan::brightness_glide& first = runs[0].run.shape.brightness;
    EXPECT_EQ(first.at(0), 100);
    EXPECT_FLOAT_EQ(first.at(1'000'000), 80);
    EXPECT_FLOAT_EQ(first.at(3'000'000), 40);
    EXPECT_EQ(first.at(5'000'000), 20);
    EXPECT_EQ(runs[1].run.start_us, 2'000'000);
    EXPECT_FLOAT_EQ(runs[1].run.shape.brightness.at(3'000'000), 40);
    // A new brightness starts from where the glide had got to.
    session_step again = after;
    again.brightness_set = true;
    again.brightness = 80;
    again.brightness_over = 2;
    const session_step more_steps[] = {glide, again};
    const std::vector<walked> more = walk_all({"", true, more_steps, flash_timing::exact});
    const plan::brightness_glide& second = more[1].run.shape.brightness;
    EXPECT_FLOAT_EQ(second.at(2'000'000), 60);
    EXPECT_FLOAT_EQ(second.at(3'000'000), 70);
    EXPECT_EQ(second.at(4'000'000), 80);
}

// The cycles of a ramp one by one, as next() gives them.
std::vector<std::int32_t> halves_one_by_one(ramp_walk walk) {
    std::vector<std::int32_t> halves;
    for (std::int32_t half = walk.next(); half > 0; half = walk.next()) {
        halves.push_back(half);
    }
    return halves;
}

TEST(RampWalk, StretchesAreTheCyclesOneByOne) {
    // clang-format off
    const ramp_walk ramps[] = {
        // from    to     seconds  timing
        {10,       5,     20,      flash_timing::exact},
        {5,        10,    20,      flash_timing::exact},
        {500,      499,   30,      flash_timing::exact},
        {0.1f,     40,    120,     flash_timing::exact},
        {40,       0.1f,  120,     flash_timing::exact},
        {18,       4,     480,     flash_timing::classic},
        {3,        3,     10,      flash_timing::classic},
        {250,      251,   2.5f,    flash_timing::classic},
        {7.3f,     7.2f,  0.01f,   flash_timing::exact}, // shorter than one cycle
    };
    // clang-format on
    for (const ramp_walk& ramp : ramps) {
        SCOPED_TRACE(ramp.from_hz);
        SCOPED_TRACE(ramp.to_hz);
        const std::vector<std::int32_t> halves = halves_one_by_one(ramp);
        std::vector<std::int32_t> stretched;
        ramp_walk walk = ramp;
        for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
            ASSERT_GT(s.cycles, 0u);
            stretched.insert(stretched.end(), s.cycles, s.half_us);
        }
        ASSERT_EQ(stretched, halves);
        ramp_walk one_by_one = ramp;
        while (one_by_one.next() > 0) {
        }
        EXPECT_EQ(walk.at_us, one_by_one.at_us); // where the ramp ends, to the microsecond
    }
}

TEST(RampWalk, ADayLongRampIsPlannedInFewStretches) {
    const session_step steps[] = {{RAMP, 500, 499, SESSION_MAX_SECONDS, 'S'}};
    const std::vector<walked> runs = walk_all({"", true, steps, flash_timing::exact});
    ASSERT_EQ(runs.size(), 1u);
    const plan::planned_run& run = runs[0].run;
    // Half-periods of 1000, 1001 and 1002 us: cycles and length agree.
    ramp_walk walk = run.walk();
    std::uint64_t cycles = 0;
    std::uint64_t stretches = 0;
    for (ramp_walk::stretch s = walk.next_stretch(); s.half_us > 0; s = walk.next_stretch()) {
        cycles += s.cycles;
        ++stretches;
    }
    EXPECT_LE(stretches, 3u);
    EXPECT_EQ(cycles, run.cycles);
    // Exact: the ramp lasts its written day; its last cycle ends after it.
    EXPECT_EQ(run.length_us, 86'400'000'000);
    EXPECT_GE(static_cast<std::int64_t>(walk.at_us), run.length_us);
    EXPECT_LT(static_cast<std::int64_t>(walk.at_us), run.length_us + 2'004);
    EXPECT_EQ(run.half_us, 1000);
}

TEST(CycleEdges, PwmWithinOneLitTime) {
    struct row {
        std::int32_t lit_us;
        float brightness;
        std::int32_t period_us;
        std::vector<plan::light_edge> edges;
    };
    const lit_eyes both{true, true};
    const lit_eyes none{};
    // clang-format off
    const row rows[] = {
        // lit    brightness  period  edges of a simultaneous cycle of 10 000 us
        {5'000,   100,        1'000,  {{0, both}, {5'000, none}}},
        {2'500,   50,         1'000,  {{0, both}, {500, none}, {1'000, both}, {1'500, none},
                                       {2'000, both}, {2'500, none}}},
        // The last period cut at the dark edge.
        {2'300,   50,         1'000,  {{0, both}, {500, none}, {1'000, both}, {1'500, none},
                                       {2'000, both}, {2'300, none}}},
        {1'000,   25,         300,    {{0, both}, {75, none}, {300, both}, {375, none},
                                       {600, both}, {675, none}, {900, both}, {975, none}}},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.lit_us);
        plan::cycle_plan c;
        c.half_us = 5'000;
        c.lit_us = r.lit_us;
        c.pwm_period_us = r.period_us;
        c.brightness = {r.brightness, r.brightness, 0, 0};
        c.last = true;
        std::vector<plan::light_edge> edges;
        plan::cycle_edges(c, edges);
        EXPECT_EQ(edges, r.edges);
    }
}

// The right eye lags the left by its style's degrees and the phase's: its
// lit time begins that far into each cycle and runs on into the next.
TEST(CycleEdges, TheRightEyeLagsByTheStyleAndThePhase) {
    struct row {
        char style;
        float phase;
        flash_timing timing;
        float hz;
        std::int32_t half_us;
        std::int32_t right_from_us;
        std::int32_t carried_us; // into the second cycle
    };
    // clang-format off
    const row rows[] = {
        // style phase  timing                 Hz  half     right from  carried
        {'S',    0,     flash_timing::exact,   10, 50'000,  0,          0},
        {'A',    0,     flash_timing::exact,   10, 50'000,  50'000,     0},
        {'S',    90,    flash_timing::exact,   10, 50'000,  25'000,     0},
        {'S',    270,   flash_timing::exact,   10, 50'000,  75'000,     25'000},
        {'A',    90,    flash_timing::exact,   10, 50'000,  75'000,     25'000}, // 180 + 90
        {'A',    180,   flash_timing::exact,   10, 50'000,  0,          0},      // both together
        {'S',    90,    flash_timing::exact,   7,  71'429,  35'715,     0},      // a quarter: 35 714.5
        {'S',    90,    flash_timing::classic, 7,  71'000,  35'000,     0},      // whole ms, truncated
        {'S',    359,   flash_timing::classic, 10, 50'000,  99'000,     49'000},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.style << " " << r.phase << " " << r.half_us);
        session_step step{STROBE, r.hz, 0, 1, r.style};
        step.phase = r.phase;
        const session_step steps[] = {step};
        const plan::planned_run run = walk_all({"", true, steps, r.timing})[0].run;
        ASSERT_EQ(run.half_us, r.half_us);
        plan::cycle_walk cycles(run);
        EXPECT_EQ(cycles.current().right_from_us, r.right_from_us);
        EXPECT_EQ(cycles.current().carried_us, 0); // the run begins dark
        const plan::cycle_plan& second = cycles.next(1);
        EXPECT_EQ(second.right_from_us, r.right_from_us);
        EXPECT_EQ(second.carried_us, r.carried_us);
        // The right eye's lit time in the second cycle: the rest of the one
        // carried on, then its own from right_from_us, as long as the left's.
        std::vector<plan::light_edge> edges;
        plan::cycle_edges(second, edges);
        std::int64_t right_on = -1;
        std::int64_t left_off = -1;
        for (const plan::light_edge& e : edges) {
            if (e.at_us > 0 && e.lit.right && right_on < 0) {
                right_on = e.at_us;
            }
            if (!e.lit.left && left_off < 0) {
                left_off = e.at_us;
            }
        }
        EXPECT_EQ(left_off, second.lit_us);
        if (r.right_from_us == 0) {
            for (const plan::light_edge& e : edges) {
                EXPECT_EQ(e.lit.left, e.lit.right) << e.at_us;
            }
        } else {
            EXPECT_EQ(edges.front().lit.right, r.carried_us > 0);
            EXPECT_EQ(right_on, r.carried_us > 0 && r.right_from_us == r.carried_us
                                    ? -1
                                    : std::int64_t{r.right_from_us});
        }
    }
}

TEST(CycleEdges, AWavesPeriodsAtItsMeanOverEach) {
    // The whole cycle's mean is a half; the mean over a part is the area
    // under the curve over it.
    for (const wave_shape wave : {wave_shape::sine, wave_shape::triangle}) {
        SCOPED_TRACE(wave_name(wave));
        EXPECT_NEAR(static_cast<double>(plan::wave_mean(wave, 0, 1)), 0.5, 1e-9);
        EXPECT_NEAR(static_cast<double>(plan::wave_mean(wave, 0.25L, 0.75L)),
                    wave == wave_shape::sine ? 0.5 + 1 / std::numbers::pi : 0.75, 1e-6);
        EXPECT_NEAR(static_cast<double>(plan::wave_mean(wave, 0.5L, 0.5001L)), 1, 1e-4);
        EXPECT_LT(plan::wave_mean(wave, 0, 0.001L), 1.01e-3L);
    }
    EXPECT_EQ(plan::wave_mean(wave_shape::square, 0.1L, 0.2L), 1);
    // A 10 Hz wave in periods of 10 000 us: each lit for its mean over the
    // period (software PWM), or at that level of a device's steps, with the
    // brightness; the last cycle of a run ends dark at its end.
    const auto area = [](wave_shape wave, double x) { // the wave's integral from 0
        return wave == wave_shape::sine
                   ? x / 2 - std::sin(2 * std::numbers::pi * x) / (4 * std::numbers::pi)
               : x <= 0.5 ? x * x
                          : 0.5 - (1 - x) * (1 - x);
    };
    for (const wave_shape wave : {wave_shape::sine, wave_shape::triangle}) {
        for (const std::uint32_t steps : {0u, 1000u}) {
            for (const float brightness : {100.0f, 40.0f}) {
                SCOPED_TRACE(testing::Message()
                             << wave_name(wave) << " " << steps << " " << brightness);
                plan::cycle_plan c;
                c.half_us = 50'000;
                c.lit_us = 100'000;
                c.wave = wave;
                c.pwm_period_us = 10'000;
                c.brightness = {brightness, brightness, 0, 0};
                c.level_steps = steps;
                c.last = true;
                std::vector<plan::light_edge> expected;
                for (int k = 0; k < 10; ++k) {
                    const double mean = (area(wave, (k + 1) / 10.0) - area(wave, k / 10.0)) * 10;
                    const double share = mean * brightness / 100;
                    const std::int64_t at = k * 10'000;
                    if (steps == 0) {
                        // Every other period lit up to its end: it meets the next.
                        const auto on = static_cast<std::int64_t>(std::floor(share * 1e4 + 0.5));
                        const std::int64_t from = k % 2 == 1 ? at + 10'000 - on : at;
                        if (!expected.empty() && expected.back().at_us == from) {
                            expected.back() = {from + on, {}};
                        } else {
                            expected.push_back({from, {true, true}});
                            expected.push_back({from + on, {}});
                        }
                    } else {
                        const auto level =
                            static_cast<std::uint32_t>(std::floor(share * steps + 0.5));
                        if (expected.empty() || expected.back().left_level != level) {
                            expected.push_back({at, {true, true}, level, level});
                        }
                    }
                }
                if (steps > 0) {
                    expected.push_back({100'000, {}});
                }
                std::vector<plan::light_edge> edges;
                plan::cycle_edges(c, edges);
                EXPECT_EQ(edges, expected);
                // Within a run the light goes on into the next cycle: no edge
                // at the cycle's end.
                c.last = false;
                plan::cycle_edges(c, edges);
                EXPECT_LT(edges.back().at_us, 100'000);
            }
        }
    }
}

TEST(CycleEdges, ADeviceThatDimsMakesABrightnessOneLevelAtEachLitEdge) {
    plan::cycle_plan c;
    c.half_us = 5'000;
    c.lit_us = 2'500;
    c.right_from_us = 5'000; // alternating
    c.pwm_period_us = 1'000;
    c.brightness = {100, 50, 0, 10'000}; // from 100 % to 50 % over the cycle
    c.level_steps = 50'000;
    c.last = true;
    std::vector<plan::light_edge> edges;
    plan::cycle_edges(c, edges);
    const std::vector<plan::light_edge> expected = {{0, {true, false}, 50'000, 0},
                                                    {2'500, {false, false}, 0, 0},
                                                    {5'000, {false, true}, 0, 37'500},
                                                    {7'500, {false, false}, 0, 0}};
    EXPECT_EQ(edges, expected);
}

TEST(CycleWalk, ARampsCyclesFollowItsWalkAndCarryTheRightEye) {
    for (const flash_timing timing : {flash_timing::classic, flash_timing::exact}) {
        SCOPED_TRACE(timing == flash_timing::exact ? "exact" : "classic");
        session_step ramp{RAMP, 10, 5, 2, 'A'};
        ramp.duty = 75; // the right eye's lit time runs on into the next cycle
        const session_step shaped[] = {ramp};
        const plan::planned_run run = walk_all({"", true, shaped, timing})[0].run;
        const std::vector<std::int32_t> halves = halves_one_by_one(run.walk());
        ASSERT_EQ(halves.size(), run.cycles);
        plan::cycle_walk cycles(run);
        std::int64_t at = 0;
        for (std::uint32_t done = 1; done <= run.cycles; ++done) {
            const plan::cycle_plan& c = cycles.current();
            SCOPED_TRACE(done);
            EXPECT_EQ(c.half_us, halves[done - 1]);
            EXPECT_EQ(c.session_us, at);
            // Classic: the run ends with its last cycle, dark; exact: it ends
            // at its written time, in its last cycle.
            EXPECT_EQ(c.last, timing == flash_timing::classic && done == run.cycles);
            EXPECT_EQ(c.until_us, std::min(c.length_us(), run.length_us - at));
            EXPECT_EQ(c.lit_us, lit_us(c.half_us, 75, timing));
            if (done > 1) {
                EXPECT_EQ(c.carried_since_us, halves[done - 2]);
                EXPECT_EQ(c.carried_us, lit_us(halves[done - 2], 75, timing) - halves[done - 2]);
            }
            at += c.length_us();
            if (done < run.cycles) {
                cycles.next(done);
            }
        }
        if (timing == flash_timing::exact) {
            EXPECT_EQ(run.length_us, 2'000'000);
            EXPECT_GE(at, run.length_us);
            EXPECT_LT(at - 2 * halves.back(), run.length_us);
        } else {
            EXPECT_EQ(at, run.length_us);
        }
    }
}

// A run of the exact timing begun within a cycle: the first cycle starts
// before the run, where the last run left the light's phase.
TEST(CycleWalk, TheExactTimingCarriesThePhaseIntoTheNextRun) {
    const session_step steps[] = {
        {STROBE, 10, 10, 0.25f, 'S'}, // ends a quarter into a 100 ms cycle
        {STROBE, 5, 5, 1, 'S'},       // so begins a quarter into a 200 ms one
        {RAMP, 4, 2, 2, 'A'},
    };
    const std::vector<walked> runs = walk_all({"", true, steps, flash_timing::exact});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].run.length_us, 250'000);
    EXPECT_EQ(runs[0].run.cycles, 3u); // two whole and a half
    EXPECT_EQ(runs[1].run.phase_us, 100'000);
    EXPECT_EQ(runs[1].run.start_us, 250'000);
    EXPECT_EQ(runs[1].run.cycles, 6u); // begun half-way, five more, a half at the end
    const plan::cycle_walk first(runs[1].run);
    EXPECT_EQ(first.current().session_us, 150'000);
    EXPECT_EQ(first.current().from_us, 100'000);
    // 1 s at 5 Hz from half-way: ends half-way into a cycle, and the ramp's
    // first cycle of 4 Hz begins half-way.
    EXPECT_EQ(runs[2].run.phase_us, 125'000);
    EXPECT_EQ(runs[2].run.start_us + runs[2].run.length_us, 3'250'000);
    // The figures hold the written times whole.
    plan::session_figures figures;
    plan::survey({"", true, steps, flash_timing::exact}, figures);
    EXPECT_EQ(figures.real_us, 3'250'000u);
    std::uint64_t banded = 0;
    for (const std::uint64_t us : figures.band_us) {
        banded += us;
    }
    EXPECT_EQ(banded, 3'250'000u);
}

} // namespace
