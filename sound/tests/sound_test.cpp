// The sound made from the light's schedule, rendered on the simulated
// platform and measured in the samples.
#include "generator.h"
#include "menu.h"
#include "programs.h"
#include "rendered.h"
#include "report.h"
#include "schedule.h"
#include "session_file.h"
#include "sim_platform.h"
#include "slip.h"
#include "sound_file.h"
#include "strobe.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr channel_pair SPLIT_PAIR = {{DATA_PORT, 0x01}, {DATA_PORT, 0x02}};

struct rendered_run {
    stereo sound;
    std::vector<sim::port_record> writes;
    sound::schedule plan;
    std::string console;
};

double amplitude(const sound_settings& settings) { return 32767.0 * settings.volume_percent / 100; }

std::size_t sample_at_ns(std::int64_t ns) { return static_cast<std::size_t>(ns * 48 / 1'000'000); }

// Runs body on the simulated platform with sound started (unless settings is
// null), and renders what it did.
template <class Body>
rendered_run render(const sound_settings* settings, Body body,
                    std::vector<sim::key_press> keys = {}, const std::string& input = "") {
    std::istringstream lines(input);
    std::ostringstream console;
    sim::start({&lines, &console, nullptr, std::move(keys)});
    if (settings != nullptr) {
        std::string problem;
        EXPECT_TRUE(start_sound(*settings, problem)) << problem;
    }
    player::pair = SPLIT_PAIR;
    body();
    std::ostringstream wav;
    sim::write_sound(wav);
    return {from_wav(wav.str()), sim::writes(), sim::light_schedule(), console.str()};
}

sound_settings make_settings(sound_kind kind, float carrier = 200, int volume = 30) {
    sound_settings s;
    s.kind = kind;
    s.carrier_hz = carrier;
    s.volume_percent = volume;
    return s;
}

// The steepest an envelope climbs: a pulse's 5 ms edge, or the 2 s fade-in.
constexpr double EDGE_SLOPE = 3.14159265358979 / 2 / EDGE;
constexpr double FADE_SLOPE = 3.14159265358979 / 2 / (2 * 48000);

TEST(Sound, TheCarrierIsHeardAtItsFrequencyAndLevel) {
    struct row {
        sound_kind kind;
        float carrier;
        int volume;
        char style;
    };
    for (row r :
         {row{sound_kind::binaural, 200, 30, 'S'}, row{sound_kind::binaural, 50, 100, 'A'},
          row{sound_kind::binaural, 1000, 10, 'S'}, row{sound_kind::isochronic, 440, 30, 'S'},
          row{sound_kind::isochronic, 1000, 100, 'A'}, row{sound_kind::isochronic, 50, 5, 'S'}}) {
        SCOPED_TRACE(testing::Message() << "carrier " << r.carrier << " style " << r.style);
        const sound_settings settings = make_settings(r.kind, r.carrier, r.volume);
        rendered_run run = render(&settings, [&] { return player::strobe(4, 4, r.style); });
        const double level = amplitude(settings);
        if (r.kind == sound_kind::binaural) {
            auto hz = tone_hz(run.sound.left, sample_at_us(2'100'000), sample_at_us(3'900'000));
            ASSERT_TRUE(hz);
            EXPECT_NEAR(*hz, r.carrier, 0.001);
        } else {
            // Within the steady part of one lit half-period after the fade-in
            // (4 Hz: 125 ms lit): the carrier in both ears or in the lit one.
            const std::size_t lit = sample_at_us(3'000'000);
            ASSERT_GT(run.sound.left.size(), lit + 125 * PER_MS);
            auto hz = tone_hz(run.sound.left, lit + EDGE, lit + 125 * PER_MS - EDGE);
            ASSERT_TRUE(hz);
            EXPECT_NEAR(*hz, r.carrier, 0.05);
        }
        for (const std::vector<int>* ear : {&run.sound.left, &run.sound.right}) {
            const int loudest = peak(*ear, 0, ear->size());
            EXPECT_LE(loudest, level + 0.5);
            EXPECT_GE(loudest, level * 0.995);
            const double slope =
                r.kind == sound_kind::binaural ? FADE_SLOPE : EDGE_SLOPE + FADE_SLOPE;
            EXPECT_LE(largest_step(*ear), step_allowed(level, r.carrier + 4.0, slope));
        }
    }
}

// The light's own frequency over [from, to): from the spacing of its light-on
// writes there.
double light_hz(const std::vector<sim::port_record>& writes, std::uint64_t from_us,
                std::uint64_t to_us) {
    std::vector<std::uint64_t> ons;
    for (const sim::port_record& w : writes) {
        if (w.at_us >= from_us && w.at_us < to_us && w.value != 0) {
            ons.push_back(w.at_us);
        }
    }
    if (ons.size() < 2) {
        return 0;
    }
    return 1e6 * static_cast<double>(ons.size() - 1) /
           static_cast<double>(ons.back() - ons.front());
}

TEST(Sound, BinauralBeatsAtEachRunsRealFrequencyThroughASlip) {
    const sound_settings settings = make_settings(sound_kind::binaural, 300, 40);
    rendered_run run = render(&settings, [] { return player::slip(15, 14, 10, 'S'); });
    ASSERT_EQ(run.plan.runs.size(), 11u);
    std::vector<double> beats;
    for (const sound::scheduled_run& r : run.plan.runs) {
        const auto start_us = static_cast<std::uint64_t>(r.start_ns / 1000);
        const auto end_us = static_cast<std::uint64_t>(sound::end_ns(r) / 1000);
        const std::size_t from =
            sample_at_us(std::max<std::uint64_t>(start_us, 200'000)) + 5 * PER_MS;
        const std::size_t to = sample_at_us(end_us) - 5 * PER_MS;
        auto left = tone_hz(run.sound.left, from, to);
        auto right = tone_hz(run.sound.right, from, to);
        ASSERT_TRUE(left && right);
        EXPECT_NEAR(*left, 300, 0.001);
        // The phase between the ears turns once per flash of this run.
        const double flash = light_hz(run.writes, start_us, end_us);
        EXPECT_NEAR(*right - *left, flash, 0.002) << "run from " << start_us << " us";
        beats.push_back(*right - *left);
    }
    // The slip's runs flash at three frequencies: 15.15, 14.71 and 14.29 Hz.
    EXPECT_NEAR(beats.front(), 1000.0 / 66, 0.002);
    EXPECT_NEAR(beats.back(), 1000.0 / 70, 0.002);
    // No click where a run ends and the next begins, and no dip: the sound
    // goes on at full level.
    const double level = amplitude(settings);
    for (const std::vector<int>* ear : {&run.sound.left, &run.sound.right}) {
        EXPECT_LE(largest_step(*ear), step_allowed(level, 300 + 15.2, FADE_SLOPE));
    }
    for (std::size_t i = 3; i < run.plan.runs.size(); ++i) {
        const std::size_t boundary = sample_at_ns(run.plan.runs[i].start_ns);
        EXPECT_GE(peak(run.sound.right, boundary - 4 * PER_MS, boundary), level * 0.99);
        EXPECT_GE(peak(run.sound.right, boundary, boundary + 4 * PER_MS), level * 0.99);
    }
}

TEST(Sound, SimultaneousPulsesSoundInBothEarsAtOnce) {
    const sound_settings settings = make_settings(sound_kind::isochronic, 250, 30);
    rendered_run run = render(&settings, [] { return player::strobe(8, 3, 'S'); });
    const std::size_t lit = 62 * PER_MS;
    int checked = 0;
    for (const sim::port_record& w : run.writes) {
        if (w.value == 0 || w.at_us < 2'000'000) {
            continue;
        }
        const std::size_t on = sample_at_us(w.at_us);
        EXPECT_EQ(run.sound.left[on], 0);
        for (std::size_t n = on; n < on + lit; ++n) {
            ASSERT_EQ(run.sound.left[n], run.sound.right[n]) << "sample " << n;
        }
        EXPECT_EQ(peak(run.sound.left, on + lit, on + 2 * lit), 0); // dark half
        EXPECT_NEAR(rise_start(run.sound.left, on, lit, 250), static_cast<double>(on), 0.25);
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

TEST(Sound, SilentOutsideRunsWithAFadeOutAfterAndAFadeInBefore) {
    // Stroboscopy for 1 s, a countdown of 4 s, then Delta Force until Esc.
    const sound_settings settings = make_settings(sound_kind::binaural, 200, 30);
    const std::string input = "2\n10\n1\nS\n3\n4\nq\n";
    const std::vector<sim::key_press> keys = {sim::key_at(7.5, 27)};
    rendered_run run = render(&settings, player::player_main, keys, input);
    ASSERT_EQ(run.plan.runs.size(), 2u);
    const double level = amplitude(settings);
    const std::size_t first_end = sample_at_ns(sound::end_ns(run.plan.runs[0]));
    const std::size_t second = sample_at_ns(run.plan.runs[1].start_ns);
    const std::size_t cut = sample_at_ns(sound::end_ns(run.plan.runs[1]));
    EXPECT_EQ(first_end, sample_at_us(1'000'000));
    EXPECT_EQ(second, sample_at_us(5'000'000));
    // Esc ends the run after a whole cycle: one dark half-period after its
    // last write, at 18 Hz.
    EXPECT_EQ(cut, sample_at_us(run.writes.back().at_us) + 27 * PER_MS);
    const std::size_t fade = 50 * PER_MS;
    for (const std::vector<int>* ear : {&run.sound.left, &run.sound.right}) {
        // Full until the run ends, then 50 ms of fading, then nothing.
        EXPECT_GE(peak(*ear, first_end - 10 * PER_MS, first_end), 0.2 * level);
        EXPECT_GE(peak(*ear, first_end, first_end + fade / 5),
                  0.9 * peak(*ear, first_end - 10 * PER_MS, first_end));
        EXPECT_LE(peak(*ear, first_end + fade - PER_MS, first_end + fade), 0.01 * level);
        EXPECT_EQ(peak(*ear, first_end + fade, second + 1), 0);
        // Over 2 s in: half way after 1 s, full after 2 s, until Esc.
        EXPECT_LE(peak(*ear, second, second + 20 * PER_MS), 0.01 * level);
        EXPECT_NEAR(peak(*ear, second + 995 * PER_MS, second + 1005 * PER_MS), level / 2,
                    0.02 * level);
        EXPECT_GE(peak(*ear, second + 2000 * PER_MS, cut), 0.995 * level);
        EXPECT_LE(peak(*ear, 0, ear->size()), level + 0.5);
        EXPECT_EQ(peak(*ear, cut + fade, ear->size()), 0);
        EXPECT_LE(largest_step(*ear), step_allowed(level, 200 + 20, FADE_SLOPE));
    }
    // The file lasts as long as the run, and the last fade with it.
    EXPECT_EQ(run.sound.left.size(), cut + fade + 1);
}

TEST(Sound, AnEscThatSkipsToTheNextStepKeepsTheSoundGoing) {
    // Quick Theta: Esc at 3 s ends its first step, and the second begins at once.
    const sound_settings settings = make_settings(sound_kind::binaural, 250, 30);
    sim::start({nullptr, nullptr, nullptr, {sim::key_at(3, 27)}});
    std::string problem;
    ASSERT_TRUE(start_sound(settings, problem));
    player::quick_theta();
    const sound::schedule& plan = sim::light_schedule();
    ASSERT_GE(plan.runs.size(), 3u);
    const std::size_t second_step = 2; // after a slip run of 1.69 s and the cut one
    ASSERT_TRUE(plan.runs[second_step].alternating);
    const std::size_t boundary = sample_at_ns(plan.runs[second_step].start_ns);
    ASSERT_GT(boundary, 3 * 48000u);
    std::vector<std::int16_t> samples(2 * (boundary + 200 * PER_MS));
    sound::generator gen = sound::make_generator(settings);
    sound::render(gen, plan, samples);
    stereo s =
        from_raw(std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    const double level = amplitude(settings);
    for (const std::vector<int>* ear : {&s.left, &s.right}) {
        for (std::size_t at = boundary - 20 * PER_MS; at < boundary + 100 * PER_MS;
             at += 10 * PER_MS) {
            EXPECT_GE(peak(*ear, at, at + 10 * PER_MS), 0.99 * level) << at;
        }
        EXPECT_LE(largest_step(*ear), step_allowed(level, 250 + 15.2, FADE_SLOPE));
    }
}

TEST(Sound, NeitherTheLightNorTheConsoleChangeWithSound) {
    // Stroboscopy, then Delta Force after a countdown, until Esc.
    const std::string input = "2\n7.3\n2\nA\n3\n1\nq\n";
    const std::vector<sim::key_press> keys = {sim::key_at(6.5, 27)};
    rendered_run silent = render(nullptr, player::player_main, keys, input);
    for (sound_kind kind : {sound_kind::binaural, sound_kind::isochronic}) {
        const sound_settings settings = make_settings(kind);
        rendered_run heard = render(&settings, player::player_main, keys, input);
        EXPECT_EQ(heard.console, silent.console);
        ASSERT_EQ(heard.writes.size(), silent.writes.size());
        for (std::size_t i = 0; i < heard.writes.size(); ++i) {
            EXPECT_EQ(heard.writes[i].at_us, silent.writes[i].at_us);
            EXPECT_EQ(heard.writes[i].value, silent.writes[i].value);
        }
        EXPECT_GT(peak(heard.sound.left, 0, heard.sound.left.size()), 0);
    }
    // Without start_sound the file holds silence as long as the run.
    EXPECT_EQ(peak(silent.sound.left, 0, silent.sound.left.size()), 0);
    EXPECT_EQ(peak(silent.sound.right, 0, silent.sound.right.size()), 0);
}

// Each run tells what the light will do at once after it: the next run of a
// slip, the first of a program's next step, or a rest after the last.
// The encoding writes through its sink and stops at the first block the sink
// refuses: nothing more is rendered or offered.
TEST(Sound, AWavRenderStopsAtTheFirstRefusedWrite) {
    struct counting_sink {
        int accepted_left;
        int offered = 0;
        std::size_t bytes = 0;
    };
    auto take = [](void* context, const char*, std::size_t size) {
        auto& sink = *static_cast<counting_sink*>(context);
        ++sink.offered;
        if (sink.accepted_left == 0) {
            return false;
        }
        --sink.accepted_left;
        sink.bytes += size;
        return true;
    };
    sound::schedule plan;
    const std::uint64_t minute = 60 * sound::RATE;
    for (int accepted : {0, 1, 3}) {
        counting_sink sink{accepted};
        EXPECT_FALSE(
            sound::write_wav({&sink, take}, make_settings(sound_kind::binaural), plan, minute));
        EXPECT_EQ(sink.offered, accepted + 1);
    }
    counting_sink whole{1'000'000};
    EXPECT_TRUE(
        sound::write_wav({&whole, take}, make_settings(sound_kind::binaural), plan, minute));
    EXPECT_EQ(whole.bytes, 44 + minute * 4);
}

TEST(Schedule, EachRunAnnouncesWhatFollowsIt) {
    struct row {
        const char* name;
        void (*program)();
        std::size_t runs;
    };
    for (row r : {row{"Delta Force", player::delta_force, 1 + 141 + 21 + 21 + 21 + 21 + 21 + 181},
                  row{"Quick Theta", player::quick_theta, 71 + 1 + 1 + 31 + 1 + 1 + 1 + 11 + 1},
                  row{"Plastik", player::plastik, 11 + 31 + 31 + 21 + 51 + 1 + 41},
                  row{"Stroboscopy", player::stroboscopy_mode, 1}}) {
        SCOPED_TRACE(r.name);
        std::istringstream lines("12.3\n5\nA\n");
        sim::start({&lines, nullptr, nullptr, {}});
        r.program();
        const std::vector<sound::scheduled_run>& runs = sim::light_schedule().runs;
        ASSERT_EQ(runs.size(), r.runs);
        for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
            EXPECT_EQ(runs[i + 1].start_ns, sound::end_ns(runs[i])) << i;
            EXPECT_EQ(runs[i].next_half_period_us, runs[i + 1].half_period_us) << i;
            EXPECT_EQ(runs[i].next_alternating, runs[i + 1].alternating) << i;
        }
        EXPECT_EQ(runs.back().next_half_period_us, 0);
    }
}

// An output that hears of each run only when it starts, 12 ms after it has
// rendered that far, plays what it would have with the whole schedule known.
TEST(Schedule, LearningEachRunAsItStartsChangesNothingHeard) {
    std::istringstream lines;
    sim::start({&lines, nullptr, nullptr, {}});
    player::pair = SPLIT_PAIR;
    // Two steps of a program: a slip, then a strobe run of another style.
    player::slip(15, 12, 20, 'S', {plan::light_after::run, 12, 'A'});
    player::strobe(12, 2, 'A', {plan::light_after::rest});
    const sound::schedule whole = sim::light_schedule();
    ASSERT_EQ(whole.runs.size(), 32u);
    for (sound_kind kind : {sound_kind::binaural, sound_kind::isochronic}) {
        const sound_settings settings = make_settings(kind, 300, 60);
        const std::int64_t ahead_ns = 12'000'000;
        const auto frames =
            static_cast<std::size_t>(sound::end_ns(whole.runs.back()) / 1'000'000) * PER_MS;
        std::vector<std::int16_t> known(frames * 2), learnt(frames * 2);
        sound::generator all = sound::make_generator(settings);
        sound::render(all, whole, known);
        sound::generator late = sound::make_generator(settings);
        sound::schedule heard;
        heard.resting = false;
        constexpr std::size_t CHUNK = 240;
        for (std::size_t at = 0; at < frames; at += CHUNK) {
            const long double now = sound::next_sample_ns(late) - ahead_ns;
            while (heard.runs.size() < whole.runs.size() &&
                   whole.runs[heard.runs.size()].start_ns <= now) {
                heard.runs.push_back(whole.runs[heard.runs.size()]);
            }
            sound::render(late, heard,
                          std::span(learnt).subspan(2 * at, 2 * std::min(CHUNK, frames - at)));
        }
        // From a moment after the output heard of the first run, sample for
        // sample the same: its fade-in, every change from run to run, the
        // change of style between the steps.
        std::size_t differ = 0;
        for (std::size_t i = 2 * 20 * PER_MS; i < known.size(); ++i) {
            differ += known[i] != learnt[i] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u);
    }
}

// The real output renders ahead of what it knows: after a run, the light is
// taken to do what the run said would follow, until the next is announced.
TEST(Schedule, ARunStartingAtTheEndOfTheLastContinuesIt) {
    struct row {
        std::int64_t late_ns;  // after the last run's end
        std::int64_t start_ns; // taken as the new run's start, after that end
    };
    for (row r : {row{0, 0}, row{300'000, 0}, row{1'999'999, 0}, row{2'000'000, 2'000'000},
                  row{50'000'000, 50'000'000}, row{-1'000'000, 0}}) {
        sound::schedule plan;
        sound::add_run(plan, 1'000'000'000, {50'000, true, 10, 50'000, true});
        const std::int64_t end = sound::end_ns(plan.runs[0]);
        EXPECT_EQ(end, 2'000'000'000);
        sound::add_run(plan, end + r.late_ns, {40'000, false, 3, 40'000, false});
        EXPECT_EQ(plan.runs[1].start_ns - end, r.start_ns) << "late by " << r.late_ns;
    }
}

TEST(Schedule, ACopyCaughtUpEqualsThePlan) {
    // The plan as the light changes it, and a copy caught up after each
    // change, or after only some of them: the copy is always the plan.
    const std::int64_t ms = 1'000'000;
    const std::function<void(sound::schedule&)> changes[] = {
        [&](sound::schedule& p) {
            sound::add_run(p, 0, {50'000, true, 10, 40'000, false});
        },
        [&](sound::schedule& p) { sound::cut_last_run(p, 4); },
        [&](sound::schedule& p) {
            sound::add_run(p, 400 * ms, {40'000, false, 5, 31'000, true});
        },
        [&](sound::schedule& p) {
            sound::add_run(p, 800 * ms, {31'000, true, 8, 0, false});
        },
        [&](sound::schedule& p) { sound::rest(p); },
        [&](sound::schedule& p) {
            sound::add_run(p, 2000 * ms, {25'000, true, 3, 0, false});
        },
        [&](sound::schedule& p) { sound::cut_last_run(p, 1); },
    };
    for (unsigned every : {1u, 2u, 3u}) {
        SCOPED_TRACE(every);
        sound::schedule plan;
        sound::schedule copy;
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            changes[i](plan);
            if ((i + 1) % every == 0 || i + 1 == std::size(changes)) {
                sound::catch_up(copy, plan);
                ASSERT_EQ(copy.runs.size(), plan.runs.size());
                for (std::size_t r = 0; r < plan.runs.size(); ++r) {
                    EXPECT_EQ(copy.runs[r].start_ns, plan.runs[r].start_ns);
                    EXPECT_EQ(copy.runs[r].cycles, plan.runs[r].cycles);
                    EXPECT_EQ(copy.runs[r].half_period_us, plan.runs[r].half_period_us);
                    EXPECT_EQ(copy.runs[r].fade_from_ns, plan.runs[r].fade_from_ns);
                }
                EXPECT_EQ(copy.resting, plan.resting);
            }
        }
    }
}

TEST(Schedule, AChangeOfPlanAlreadyPlayedPastNeverClicks) {
    // Rendered 5 ms at a time, as the real output does, with each
    // announcement arriving only after the output has rendered 12 ms beyond it.
    for (sound_kind kind : {sound_kind::isochronic, sound_kind::binaural}) {
        const sound_settings settings = make_settings(kind, 500, 100);
        sound::generator gen = sound::make_generator(settings);
        sound::schedule plan;
        std::vector<int> left, right;
        std::vector<std::int16_t> chunk(240 * 2);
        auto play_until = [&](std::int64_t ns) {
            while (sound::next_sample_ns(gen) < ns) {
                sound::render(gen, plan, chunk);
                for (std::size_t i = 0; i < chunk.size(); i += 2) {
                    left.push_back(chunk[i]);
                    right.push_back(chunk[i + 1]);
                }
            }
        };
        const std::int64_t ms = 1'000'000;
        sound::add_run(plan, 0, {31'000, false, 50, 31'000, false}); // 3.1 s both eyes, then more
        play_until(3100 * ms + 12 * ms); // past its end, going on as it was
        const auto learnt = static_cast<std::size_t>(sound::next_sample_ns(gen) / ms) * PER_MS;
        sound::add_run(plan, 3100 * ms, {40'000, true, 10, 40'000, true}); // alternating after all
        play_until(3500 * ms + 12 * ms);
        const auto stopped = static_cast<std::size_t>(sound::next_sample_ns(gen) / ms) * PER_MS;
        sound::cut_last_run(plan, 5); // Esc: dark since 3.5 s
        sound::rest(plan);
        play_until(4000 * ms);
        const double level = 32767;
        for (const std::vector<int>* ear : {&left, &right}) {
            EXPECT_LE(largest_step(*ear), step_allowed(level, 500 + 17, EDGE_SLOPE + FADE_SLOPE));
            EXPECT_EQ(peak(*ear, stopped + 50 * PER_MS, ear->size()), 0);
        }
        if (kind == sound_kind::isochronic) {
            // The right ear, dark in the alternating run's first half-period,
            // fell within an edge of learning so.
            ASSERT_LT(learnt + EDGE, 3140 * PER_MS);
            EXPECT_EQ(peak(right, learnt + EDGE, 3140 * PER_MS), 0);
            EXPECT_GT(peak(left, learnt, 3140 * PER_MS), 0.9 * level);
        }
    }
}

} // namespace

namespace {

// A session file's text run with sound.
rendered_run render_session(const sound_settings& settings, const std::string& text) {
    return render(&settings, [&] {
        const session_file file = parse_session_text(text);
        EXPECT_TRUE(file.errors.empty());
        player::run_session(file.program());
        return 0;
    });
}

TEST(Sound, BinauralBeatsAtTheExactFrequencyAndGlidesThroughARampWithoutAClick) {
    const sound_settings settings = make_settings(sound_kind::binaural, 300, 40);
    const rendered_run run = render_session(settings, "timing exact\nstrobe 40 4 S\n"
                                                      "ramp 40 20 4 S\n");
    ASSERT_EQ(run.plan.runs.size(), 2u);
    auto left = tone_hz(run.sound.left, sample_at_us(2'100'000), sample_at_us(3'900'000));
    auto right = tone_hz(run.sound.right, sample_at_us(2'100'000), sample_at_us(3'900'000));
    ASSERT_TRUE(left && right);
    EXPECT_NEAR(*right - *left, 40.0, 0.002); // 40.0000 Hz, not 41.6667
    // Through the ramp the beat follows the cycles: near 40 Hz at its start,
    // near 20 Hz at its end.
    const auto ramp_end = static_cast<std::uint64_t>(sound::end_ns(run.plan.runs[1]) / 1000);
    auto early = tone_hz(run.sound.right, sample_at_us(4'000'000), sample_at_us(4'400'000));
    auto late = tone_hz(run.sound.right, sample_at_us(ramp_end - 400'000), sample_at_us(ramp_end));
    ASSERT_TRUE(early && late);
    EXPECT_NEAR(*early - 300, 39, 1.5);
    EXPECT_NEAR(*late - 300, 21, 1.5);
    const double level = amplitude(settings);
    for (const std::vector<int>* ear : {&run.sound.left, &run.sound.right}) {
        EXPECT_LE(largest_step(*ear), step_allowed(level, 300 + 40.5, FADE_SLOPE));
    }
}

TEST(Sound, IsochronicPulsesLastTheLitTimeAndARestIsSilent) {
    const sound_settings settings = make_settings(sound_kind::isochronic, 300, 40);
    const rendered_run run =
        render_session(settings, "timing exact\nduty 25\nstrobe 2 4 S\nrest 2\nstrobe 2 4 S\n");
    const double level = amplitude(settings);
    // At 2 Hz, 25 %: lit 125 ms of each 500 ms, from the cycle's start.
    for (std::uint64_t cycle = 4; cycle < 8; ++cycle) {
        const std::uint64_t on = cycle * 500'000;
        EXPECT_GE(peak(run.sound.left, sample_at_us(on + 20'000), sample_at_us(on + 105'000)),
                  0.9 * level);
        EXPECT_EQ(peak(run.sound.left, sample_at_us(on + 126'000), sample_at_us(on + 499'000)), 0);
    }
    // The rest: silent after the fade-out, until the next run.
    EXPECT_EQ(peak(run.sound.left, sample_at_us(4'060'000), sample_at_us(6'000'000)), 0);
    EXPECT_EQ(peak(run.sound.right, sample_at_us(4'060'000), sample_at_us(6'000'000)), 0);
    EXPECT_GT(peak(run.sound.left, sample_at_us(8'000'000), sample_at_us(8'125'000)), 0);
}

} // namespace

namespace {

// The isochronic pulses take the light's shape: each ear's level follows
// its eye's wave through the cycle, the right ear a phase later.
TEST(Sound, IsochronicPulsesTakeTheLightsWaveAndPhase) {
    const sound_settings settings = make_settings(sound_kind::isochronic, 400, 40);
    const double level = amplitude(settings);
    struct row {
        const char* text;
        double (*shape)(double x); // at x of the way through the cycle
        double lag;                // the right eye's, in cycles
    };
    const row rows[] = {
        {"timing exact\nwave sine\nphase 90\nstrobe 2 4 S\n",
         [](double x) { return (1 - std::cos(2 * std::numbers::pi * x)) / 2; }, 0.25},
        {"timing exact\nwave triangle\nstrobe 2 4 A\n",
         [](double x) { return 1 - std::fabs(2 * x - 1); }, 0.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const rendered_run run = render_session(settings, r.text);
        // After the fade-in, each ear at eight points of cycles 5 to 7 (2 Hz:
        // 500 ms each), the peak over 5 ms (two carrier cycles).
        for (std::uint64_t cycle = 5; cycle < 8; ++cycle) {
            for (const double x : {0.0625, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}) {
                const auto at =
                    static_cast<std::uint64_t>((static_cast<double>(cycle) + x) * 500'000);
                const auto window = [&](const std::vector<int>& ear) {
                    return static_cast<double>(
                        peak(ear, sample_at_us(at - 2'500), sample_at_us(at + 2'500)));
                };
                double right_x = x - r.lag;
                right_x -= std::floor(right_x);
                EXPECT_NEAR(window(run.sound.left), level * r.shape(x), 0.04 * level) << x;
                EXPECT_NEAR(window(run.sound.right), level * r.shape(right_x), 0.04 * level) << x;
            }
        }
    }
}

} // namespace
