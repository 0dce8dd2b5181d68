// Waves and the phase between the eyes, from a session file to the port:
// the lit share of each PWM period, the right eye's lag, a device's own
// dimming, and what --check, the record and the events say of them.
#include "check_report.h"
#include "flash_run.h"
#include "follow.h"
#include "json_lines.h"
#include "session_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Each eye on a bit of its own.
constexpr channel_pair TWO_EYES = {{DATA_PORT, 0x01}, {DATA_PORT, 0x02}};

// How much of [from, to) an eye's stretches light.
std::uint64_t lit_within(const std::vector<stretch>& lit, std::uint64_t from, std::uint64_t to) {
    std::uint64_t sum = 0;
    for (const stretch& s : lit) {
        const std::uint64_t a = std::max(s.from, from);
        const std::uint64_t b = std::min(s.to, to);
        sum += b > a ? b - a : 0;
    }
    return sum;
}

// The luminance of a wave x of the way through its cycle, 0 to 1.
double wave_at(wave_shape wave, double x) {
    x -= std::floor(x);
    return wave == wave_shape::sine ? (1 - std::cos(2 * std::numbers::pi * x)) / 2
                                    : 1 - std::fabs(2 * x - 1);
}

// Runs a session text on the simulated platform with pair, the device named
// (none: the parallel port) chosen first.
flash_run run_text(const std::string& text, channel_pair pair = TWO_EYES,
                   const char* device = nullptr) {
    const session_file file = parse_session_text(text);
    EXPECT_TRUE(file.errors.empty()) << error_lines("f", file.errors);
    return simulate(
        [&] {
            std::string problem;
            if (device != nullptr) {
                EXPECT_TRUE(choose_device(device, problem)) << problem;
            }
            player::run_session(file.program());
            return 0;
        },
        {}, pair);
}

// A sine at 10 Hz with 1 kHz PWM: each period of 1 ms lit for the wave's
// share of it, (1 - cos 2 pi f t) / 2 at the period's middle, within 1 %; a
// triangle likewise; in both timings, in both eyes.
TEST(Waves, EachPwmPeriodIsLitForTheWavesShareOfIt) {
    struct row {
        const char* text;
        wave_shape wave;
        double hz;
    };
    const row rows[] = {
        {"timing exact\nwave sine\npwm 1000\nstrobe 10 1 S\n", wave_shape::sine, 10},
        {"wave sine\npwm 1000\nstrobe 10 1 S\n", wave_shape::sine, 10},
        {"timing exact\nwave triangle\npwm 1000\nstrobe 10 1 S\n", wave_shape::triangle, 10},
        {"timing exact\nwave sine\npwm 2000\nstrobe 4 1 A\n", wave_shape::sine, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const flash_run run = run_text(r.text);
        EXPECT_EQ(run.end_us, 1'000'000u);
        const std::uint64_t period =
            std::string(r.text).find("pwm 2000") != std::string::npos ? 500 : 1000;
        const bool alternating = std::string(r.text).find(" A\n") != std::string::npos;
        for (const bool right : {false, true}) {
            const std::vector<stretch> lit =
                lit_stretches(run.writes, right ? TWO_EYES.right : TWO_EYES.left);
            // The right eye, alternating, lags by half a cycle: its first
            // half-cycle is dark.
            const double lag = right && alternating ? 0.5 : 0;
            double worst = 0;
            for (std::uint64_t at = 0; at < 1'000'000; at += period) {
                const double t = (static_cast<double>(at) + static_cast<double>(period) / 2) / 1e6;
                const double x = t * r.hz - lag;
                const double expected = x < 0 ? 0 : wave_at(r.wave, x);
                const double share = static_cast<double>(lit_within(lit, at, at + period)) /
                                     static_cast<double>(period);
                worst = std::max(worst, std::fabs(share - expected));
            }
            EXPECT_LE(worst, 0.01);
        }
    }
}

// A phase of 90 degrees: the right eye's pattern is the left one's a
// quarter cycle later, to the microsecond, in any wave.
TEST(Phase, NinetyDegreesDelaysTheRightEyeByAQuarterCycle) {
    struct row {
        const char* text;
        double lag_us; // a quarter of the cycle (three alternating)
    };
    const row rows[] = {
        {"timing exact\nphase 90\nstrobe 10 2 S\n", 25'000},
        {"timing exact\nphase 90\nduty 30\nstrobe 7 2 S\n", 35'714.5}, // 142 858 us cycles
        {"timing exact\nphase 90\nwave sine\nstrobe 10 2 S\n", 25'000},
        {"phase 90\nbrightness 50\nstrobe 10 2 S\n", 25'000},
        // Alternating: 180 degrees and 90 more.
        {"timing exact\nphase 90\nwave triangle\nstrobe 10 2 A\n", 75'000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const flash_run run = run_text(r.text);
        const std::vector<stretch> left = lit_stretches(run.writes, TWO_EYES.left);
        const std::vector<stretch> right = lit_stretches(run.writes, TWO_EYES.right);
        ASSERT_GT(right.size(), 12u);
        // Each right stretch is a left one as long, lag_us later (+-1 us).
        std::size_t i = 0;
        for (const stretch& s : right) {
            if (s.to == run.end_us) {
                continue; // cut at the run's end
            }
            while (i < left.size() &&
                   static_cast<double>(left[i].from) + r.lag_us + 1 < static_cast<double>(s.from)) {
                ++i;
            }
            ASSERT_LT(i, left.size()) << s.from;
            EXPECT_NEAR(static_cast<double>(s.from - left[i].from), r.lag_us, 1.0) << s.from;
            EXPECT_EQ(s.to - s.from, left[i].to - left[i].from) << s.from;
        }
    }
}

// In a ramp each cycle's right eye lags by a quarter of that cycle.
TEST(Phase, ThroughARampEachCycleLagsByAQuarterOfItself) {
    const flash_run run = run_text("timing exact\nphase 90\nduty 25\nramp 10 5 4 S\n");
    const std::vector<stretch> left = lit_stretches(run.writes, TWO_EYES.left);
    const std::vector<stretch> right = lit_stretches(run.writes, TWO_EYES.right);
    ASSERT_GT(left.size(), 20u);
    for (std::size_t i = 0; i + 1 < left.size() && i < right.size(); ++i) {
        SCOPED_TRACE(i);
        const auto cycle = static_cast<double>(left[i + 1].from - left[i].from);
        EXPECT_NEAR(static_cast<double>(right[i].from - left[i].from), cycle / 4, 1.0);
        EXPECT_EQ(right[i].to - right[i].from, left[i].to - left[i].from);
    }
}

// The levels a device that dims by itself was given, one eye's.
struct level_write {
    std::uint64_t at_us;
    double share; // of full
};

std::vector<level_write> levels_of(const std::vector<sim::port_record>& writes, std::uint8_t bit) {
    std::vector<level_write> out;
    for (const sim::port_record& w : writes) {
        if (w.steps != 0 && (w.mask & bit) != 0) {
            out.push_back({w.at_us, static_cast<double>(w.level) / w.steps});
        }
    }
    return out;
}

std::size_t plain_writes(const std::vector<sim::port_record>& writes, std::uint64_t from) {
    std::size_t n = 0;
    for (const sim::port_record& w : writes) {
        n += w.steps == 0 && w.at_us >= from ? 1 : 0;
    }
    return n;
}

// On PWM channels a brightness is the channels' duty: one level write per
// eye at each flash edge, none between, at the carrier of 20 kHz, or the
// session's pwm rate when it says one.
TEST(DimmingDevice, ABrightnessIsOneLevelWriteAtEachFlashEdge) {
    struct row {
        const char* text;
        std::uint32_t steps; // the carrier's period, in ns
        double share;
    };
    const row rows[] = {
        {"timing exact\nbrightness 50\nstrobe 10 1 S\n", 50'000, 0.5},
        {"timing exact\npwm 1000\nbrightness 25\nstrobe 10 1 A\n", 1'000'000, 0.25},
        {"brightness 10\nstrobe 10 1 S\n", 50'000, 0.1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const flash_run run = run_text(r.text, TWO_EYES, "pwm:pwmchip0:0,1");
        EXPECT_EQ(run.end_us, 1'000'000u);
        EXPECT_EQ(plain_writes(run.writes, 1), 0u); // all_off at 0, then levels only
        for (const std::uint8_t bit : {std::uint8_t{1}, std::uint8_t{2}}) {
            const std::vector<level_write> levels = levels_of(run.writes, bit);
            std::size_t lit = 0;
            for (const level_write& l : levels) {
                EXPECT_TRUE(l.share == 0 || l.share == r.share) << l.at_us;
                lit += l.share > 0 ? 1 : 0;
            }
            EXPECT_EQ(lit, 10u); // one a cycle
        }
        for (const sim::port_record& w : run.writes) {
            EXPECT_TRUE(w.steps == 0 || w.steps == r.steps) << w.at_us;
        }
    }
    // At full brightness a square wave writes lit and dark bits as on any
    // device; on the parallel port a brightness stays software PWM.
    const flash_run full = run_text("timing exact\nstrobe 10 1 S\n", TWO_EYES, "pwm:pwmchip0:0,1");
    EXPECT_EQ(levels_of(full.writes, 1).size(), 0u);
    const std::vector<sim::port_record> on_port = run_text("timing exact\nstrobe 10 1 S\n").writes;
    ASSERT_EQ(full.writes.size(), on_port.size());
    for (std::size_t i = 0; i < on_port.size(); ++i) {
        EXPECT_EQ(full.writes[i].at_us, on_port[i].at_us) << i;
        EXPECT_EQ(full.writes[i].value, on_port[i].value) << i;
    }
    const flash_run port = run_text("timing exact\nbrightness 50\nstrobe 10 1 S\n");
    EXPECT_EQ(levels_of(port.writes, 1).size(), 0u);
    EXPECT_GT(plain_writes(port.writes, 1), 1000u);
}

// A sine on PWM channels: a level write each PWM period, at the wave's share.
TEST(DimmingDevice, ASineIsALevelEachPeriodAtTheWavesShare) {
    const flash_run run = run_text("timing exact\nwave sine\nphase 90\nstrobe 10 1 S\n", TWO_EYES,
                                   "pwm:pwmchip0:0,1");
    EXPECT_EQ(run.end_us, 1'000'000u);
    for (const std::uint8_t bit : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(int{bit});
        const double lag = bit == 2 ? 0.25 : 0;
        const std::vector<level_write> levels = levels_of(run.writes, bit);
        EXPECT_GT(levels.size(), 900u);
        for (const level_write& l : levels) {
            if (l.at_us == 1'000'000) {
                EXPECT_EQ(l.share, 0); // dark at the end
                continue;
            }
            EXPECT_EQ(l.at_us % 1000, 0u); // on the periods of the default pwm rate
            const double x = (static_cast<double>(l.at_us) + 500) / 1e5 - lag;
            EXPECT_NEAR(l.share, x < 0 ? 0 : wave_at(wave_shape::sine, x), 0.01) << l.at_us;
        }
    }
}

// A run of the exact timing that goes on from one ended within a cycle
// starts from what that one left lit.
TEST(Phase, ARunThatGoesOnFromAnotherDarkensWhatThatLeftLit) {
    // 10 Hz alternating for 0.75 s ends with the left eye lit; the
    // simultaneous run after it begins half-way into a cycle, both dark.
    const flash_run run = run_text("timing exact\nstrobe 10 0.75 A\nstrobe 10 0.3 S\n");
    const std::vector<stretch> left = lit_stretches(run.writes, TWO_EYES.left);
    ASSERT_GE(left.size(), 9u);
    EXPECT_EQ(left[7].from, 700'000u);
    EXPECT_EQ(left[7].to, 750'000u);
    EXPECT_EQ(left[8].from, 800'000u);
}

TEST(Check, TheLightLineNamesTheWavesAndPhases) {
    struct row {
        const char* text;
        const char* light; // nullptr: no light line
    };
    const row rows[] = {
        {"strobe 10 1 S\n", nullptr},
        {"wave square\nphase 0\nstrobe 10 1 S\n", nullptr},
        {"wave sine\nstrobe 10 1 S\n", "light: sine wave, phase 0\u00b0\n"},
        {"phase 90\nstrobe 10 1 A\n", "light: square wave, phase 90\u00b0\n"},
        {"wave triangle\nphase 22.5\nstrobe 10 1 S\nwave square\nstrobe 10 1 S\n"
         "rest 5\nwave sine\nphase 180\nramp 10 5 2 S\n",
         "light: square, sine and triangle waves, phase 22.5\u00b0 to 180\u00b0\n"},
        // A rest's statements flash nothing.
        {"strobe 10 1 S\nwave sine\nrest 2\n", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const session_file file = parse_session_text(r.text);
        ASSERT_TRUE(file.errors.empty()) << error_lines("f", file.errors);
        const std::string report = session_report(file);
        const std::size_t at = report.find("light: ");
        if (r.light == nullptr) {
            EXPECT_EQ(at, std::string::npos) << report;
        } else {
            ASSERT_NE(at, std::string::npos) << report;
            EXPECT_EQ(report.substr(at, report.find('\n', at) + 1 - at), r.light);
            EXPECT_NE(report.find("\n15 to 25 Hz: ", at), std::string::npos); // after it
        }
    }
    // The chart names each run's wave and phase and its mean light.
    const session_file file =
        parse_session_text("wave sine\nphase 90\nbrightness 60\nstrobe 10 1 S\nwave square\n"
                           "duty 25\nstrobe 10 1 S\n");
    const nlohmann::ordered_json plan = *session_plan_json(file);
    const auto& runs = plan["chart"]["runs"];
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["wave"], "sine");
    EXPECT_EQ(runs[0]["phase"], 90);
    EXPECT_EQ(runs[0]["luminance"], 30);
    EXPECT_EQ(runs[1]["wave"], "square");
    EXPECT_EQ(runs[1]["luminance"], 15);
}

// The record's run lines and the run events carry wave and phase when they
// are not square and 0.
TEST(Follow, TheRecordAndTheEventsCarryWaveAndPhase) {
    test_files::scratch_directory dir;
    test_files::write_file("s.session", "timing exact\nwave triangle\nphase 45\nstrobe 10 1 S\n"
                                        "wave square\nphase 0\nstrobe 10 1 S\n");
    sim::run_command(player::player_command,
                     {"player", "--session", "s.session", "--countdown", "0", "--record",
                      "record.jsonl", "--events", "events.jsonl"},
                     "", {});
    const std::vector<nlohmann::json> runs = json_lines::where(
        json_lines::parse(test_files::read_file("record.jsonl")), "record", "run");
    const std::vector<nlohmann::json> events =
        json_lines::where(json_lines::parse(test_files::read_file("events.jsonl")), "event", "run");
    for (const std::vector<nlohmann::json>* lines : {&runs, &events}) {
        ASSERT_EQ(lines->size(), 2u);
        EXPECT_EQ((*lines)[0]["wave"], "triangle");
        EXPECT_EQ((*lines)[0]["phase"], 45);
        EXPECT_FALSE((*lines)[1].contains("wave"));
        EXPECT_FALSE((*lines)[1].contains("phase"));
    }
}

} // namespace
