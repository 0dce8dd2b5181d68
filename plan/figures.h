// What a session's light adds up to: its real length, the time in each
// brain-wave band and between 15 and 25 Hz, the flash range and the
// brightness; and its runs drawn as a chart of bounded size, with lanes of
// the brightness and the sound under it. Both from one walk of the session's
// runs, a ramp a stretch of one half-period at a time.
#pragma once

#include "sound_change.h"
#include "walk.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace plan {

// Brain-wave bands, each from its lower bound up to the next one's.
struct band {
    const char* name;
    float from_hz;
};

// clang-format off
constexpr band BANDS[] = {
    // name     from Hz
    {"delta",   0},
    {"theta",   4},
    {"alpha",   8},
    {"beta",    13},
    {"gamma",   30},
};
// clang-format on

// The band most likely to provoke a photosensitive seizure.
constexpr float SENSITIVE_FROM_HZ = 15;
constexpr float SENSITIVE_TO_HZ = 25;

struct session_figures {
    std::uint64_t real_us = 0; // rests too
    std::uint64_t band_us[std::size(BANDS)] = {};
    std::uint64_t sensitive_us = 0;
    float lowest = 0; // flashed
    float highest = 0;
    bool flashed = false;
    float dimmest = 100;
    float brightest = 100;
    bool lit = false;
    unsigned waves = 0; // bit w for each wave_shape w of the runs that flash
    float least_phase = 0;
    float most_phase = 0;

    void add(const planned_run& run);
    void add_cycles(float hz, std::uint64_t us);
};

// A stretch of the chart: one run, or runs too close together to tell apart
// at the chart's resolution, merged (the first one's shape, the lowest and
// highest frequency of them all).
struct chart_run {
    std::int64_t start_us;
    std::int64_t length_us; // to the end of the last run merged
    float frequency;        // flashed: the half-period's own (a ramp's first)
    float to_frequency;     // a ramp's last, as asked; the frequency itself otherwise
    bool ramp;
    char style; // 'S' or 'A'
    std::int32_t half_period_us;
    std::uint32_t cycles;
    float duty;             // percent
    float brightness;       // percent, at the start
    std::size_t step;       // of the first run, from 0
    std::uint32_t runs = 1; // merged into it
    float lowest = 0;
    float highest = 0;
    wave_shape wave = wave_shape::square;
    float phase = 0;       // degrees the right eye lags beyond its style's
    float luminance = 100; // an eye's mean over a cycle, percent of full, at the start
};

// An eye's mean luminance over a cycle, in percent of full: the brightness
// times the duty (square) or a half (a sine or triangle).
float mean_luminance(const light_shape& shape, float brightness_percent);

// The steps' starts on the chart; steps too close together to tell apart are
// merged too.
struct chart_step {
    std::int64_t start_us;
    std::int64_t length_us;
    std::size_t step;      // the first, from 0
    std::size_t steps = 1; // merged into it
};

// A stretch of a lane under the chart: a setting going in a straight line
// from `from` at its start to `to` at its end (held when they are equal), of
// one kind; or stretches too close together to tell apart, merged (the first
// one's start and kind, the last one's end, the lowest and highest of all).
struct lane_stretch {
    std::int64_t start_us;
    std::int64_t length_us;
    float from;
    float to;
    std::uint8_t kind = 0; // the lane's own: a sound_kind, a noise_kind
    float lowest = 0;
    float highest = 0;
    std::uint32_t stretches = 1; // merged into it
};

// A setting over the session's time, stretch after stretch.
struct chart_lane {
    std::vector<lane_stretch> stretches;
    // The setting from start_us to end_us, from `from` to `to`: it lengthens
    // the last stretch when it goes on as that one went (held at one value
    // or along one line, of one kind), and merges into it when both lie
    // within one stretch of resolution_us.
    void add(std::int64_t start_us, std::int64_t end_us, float from, float to, std::uint8_t kind,
             std::int64_t resolution_us);
};

// A setting on its way from one value to the next, over session time: the
// brightness's glide serves every setting.
using setting_glide = brightness_glide;

// The sound a session's statements make, as the chart's lanes show it: the
// carrier and the tones' volume (0 while the sound is off; the kind,
// binaural or isochronic, with each stretch), and the noise (its colour with
// each stretch). Each change glides from the step where it is written, as
// the sound does (over MIN_SOUND_GLIDE_S at least).
struct sound_lanes {
    setting_glide carrier{sound_change{}.carrier_hz, sound_change{}.carrier_hz};
    setting_glide volume{sound_change{}.volume_percent, sound_change{}.volume_percent};
    setting_glide noise{0, 0};
    bool tones = true;
    sound_kind kind = sound_kind::binaural;
    noise_kind colour = noise_kind::off;
    std::int64_t drawn_us = 0; // the lanes hold the sound up to here
};

// The chart grows stretch by stretch; whenever it holds more than twice
// `points` of runs, of steps or of any lane's stretches, its resolution
// doubles and what falls within one resolution's time merges, so that it
// never holds more.
struct session_chart {
    explicit session_chart(std::size_t points = CHART_POINTS) : points_(points) {}
    static constexpr std::size_t CHART_POINTS = 1000;

    // A run of the step; when the step begins with it, sound is the change
    // its sound statements make (null: none).
    void add(const planned_run& run, std::size_t step, bool step_begins,
             const sound_change* sound = nullptr);
    // The walk is over: the lanes are drawn to the session's end.
    void finish();

    std::int64_t real_us = 0;
    float lowest = 0; // of the runs that flash, a ramp's ends as asked
    float highest = 0;
    std::vector<chart_run> runs; // only those that flash: a rest is a gap
    std::vector<chart_step> steps;
    std::int64_t resolution_us = 1000;
    // The brightness throughout (rests too), and, for a session that plays
    // sound, the carrier (Hz), the tones' volume and the noise (percent).
    bool sounds = false;
    chart_lane brightness;
    chart_lane carrier;
    chart_lane volume;
    chart_lane noise;

  private:
    bool too_many() const;
    void coarsen();
    void draw_sound(std::int64_t until_us);
    void draw_brightness(const planned_run& run);
    std::int64_t stretch_end(std::int64_t at_us) const;
    std::size_t points_;
    // A run that starts and ends before this merges into the last one.
    std::int64_t merge_until_us_ = 0;
    sound_lanes sound_;
    setting_glide brightness_glide_{100, 100}; // in force where the lane is drawn to
    std::int64_t brightness_drawn_us_ = 0;
};

// Walks the session's runs into figures and, when given, a chart. A stop
// set while it walks ends the walk early (and the answers are partial):
// false then.
bool survey(const session_program& program, session_figures& figures,
            session_chart* chart = nullptr, const std::atomic<bool>* stop = nullptr);

// The planned length of one step from place (which is left as it was).
std::int64_t step_length_us(const session_step& step, plan_place place);

} // namespace plan
