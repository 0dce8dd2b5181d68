// What a session adds up to, and its chart bounded in size.
#include "figures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;
constexpr step_kind RAMP = step_kind::ramp;
constexpr step_kind REST = step_kind::rest;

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
            std::uint64_t at = 0;
            for (std::int32_t half = w.next(); half > 0; half = w.next()) {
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
    EXPECT_EQ(figures.lowest, naive.lowest);
    EXPECT_EQ(figures.highest, naive.highest);
    EXPECT_GT(figures.sensitive_us, 10'000'000u); // the strobe run and part of the ramp
}

TEST(Figures, AStopEndsTheWalk) {
    const session_step steps[] = {{SLIP, 0.1f, 500, 1, 'A'}};
    plan::session_figures whole;
    EXPECT_TRUE(plan::survey({"", true, steps}, whole));
    const std::atomic<bool> stop{true};
    plan::session_figures figures;
    EXPECT_FALSE(plan::survey({"", true, steps}, figures, nullptr, &stop));
    EXPECT_LT(figures.real_us, whole.real_us);
}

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
    steps[40] = {STROBE, 700.0f / 7, 100, 30, 'S'}; // one long run among them
    plan::session_figures figures;
    plan::session_chart chart(500);
    plan::survey({"", true, steps}, figures, &chart);
    EXPECT_LE(chart.runs.size(), 1000u);
    EXPECT_LE(chart.steps.size(), 1000u);
    std::uint64_t merged = 0;
    std::size_t steps_merged = 0;
    std::int64_t at = 0;
    for (const plan::chart_run& run : chart.runs) {
        merged += run.runs;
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
    EXPECT_GT(flashing, 99u * 4999);
    EXPECT_EQ(merged, flashing);
    EXPECT_EQ(steps_merged, steps.size());
    EXPECT_EQ(at, chart.real_us);
    EXPECT_FLOAT_EQ(chart.lowest,
                    flash_hz(half_period_us(0.1f, flash_timing::classic), flash_timing::classic));
    EXPECT_FLOAT_EQ(chart.highest, 500);
    // The long run stays a run of its own.
    const auto alone = std::find_if(chart.runs.begin(), chart.runs.end(),
                                    [](const plan::chart_run& r) { return r.style == 'S'; });
    ASSERT_NE(alone, chart.runs.end());
    EXPECT_EQ(alone->runs, 1u);
    EXPECT_EQ(alone->length_us, 30'000'000);
}

TEST(Chart, RestsAloneMergeTheirSteps) {
    const std::vector<session_step> steps(140'000, {REST, 0, 0, 1, 'S'});
    plan::session_figures figures;
    plan::session_chart chart;
    plan::survey({"", true, steps}, figures, &chart);
    EXPECT_TRUE(chart.runs.empty());
    EXPECT_LE(chart.steps.size(), 2 * plan::session_chart::CHART_POINTS);
    EXPECT_EQ(chart.real_us, 140'000'000'000);
}

} // namespace
