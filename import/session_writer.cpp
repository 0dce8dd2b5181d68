// The timeline as a session file: a step for each segment, and the sound's
// statements where the sound changes.
#include "sbg_schedule.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace sbg {

namespace {

// A step lasts at most a day; a longer segment is cut into days.
constexpr double LONGEST_STEP_S = 24 * 60 * 60;

// Seconds to the millisecond, without trailing zeros.
std::string seconds_text(double seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string s = text;
    // Trims back to the last character that isn't 0, which is at the latest the decimal point, so
    // the zeros of whole seconds stay: "600.000" becomes "600." and then "600", while "1.250"
    // becomes "1.25".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.ends_with('.')) {
        s.pop_back();
    }
    return s;
}

// clang-format off
constexpr const char* NOISE_WORDS[] = {"off", "white", "pink", "brown"};
// A monaural beat sounds as a binaural one of the same two tones.
constexpr const char* TONE_WORDS[] = {"binaural", "isochronic", "binaural"};
// clang-format on

struct writer {
    std::string text;
    char style;
    std::optional<std::string_view> tone; // as written
    // Empty until the first segment that isn't off. An empty optional equals no value, so that
    // segment gets its tone word, carrier and volume all written.
    std::optional<float> carrier, volume;
    noise_kind noise = noise_kind::none;
    float noise_level = 0;

    void line(const std::string& l) { text += l + "\n"; }

    void sound_before(const segment& s) {
        // Noise is settled before the return for off segments, so it can start, change or stop
        // under a rest. A level that differs while the noise is none writes nothing.
        if (s.noise != noise || (s.noise != noise_kind::none && s.noise_level != noise_level)) {
            noise = s.noise;
            noise_level = s.noise_level;
            std::string statement = "noise ";
            statement += NOISE_WORDS[static_cast<int>(noise)];
            if (noise != noise_kind::none) {
                statement += ' ';
                statement.append(number_text(noise_level));
            }
            line(statement);
        }
        if (s.kind == segment_kind::off) {
            return;
        }
        // Compared by word and not by kind, so going from binaural to monaural or back writes no
        // statement.
        if (const std::string_view word = TONE_WORDS[static_cast<int>(s.tone)]; tone != word) {
            tone = word;
            line("sound " + std::string(word));
        }
        // step leaves carrier and volume at the values it last slid to, so a segment that begins
        // where the one before it ended writes neither.
        if (carrier != s.carrier_from) {
            line("carrier " + number_text(s.carrier_from));
        }
        if (volume != s.amplitude_from) {
            line("volume " + number_text(s.amplitude_from));
        }
        carrier = s.carrier_from;
        volume = s.amplitude_from;
    }

    // The parts are fractions of the whole segment, from 0 to 1. Carrier and volume need just the
    // end of the step, as the writer's fields already hold where they stand; the beat is written
    // with both ends.
    void step(const segment& s, double seconds, double part_from, double part_to) {
        const std::string length = seconds_text(seconds);
        const std::string style_word(1, style);
        if (s.kind == segment_kind::off) {
            line("rest " + length);
            return;
        }
        auto along = [](float from, float to, double part) {
            return static_cast<float>(from + (to - from) * part);
        };
        const float carrier_to = along(s.carrier_from, s.carrier_to, part_to);
        const float volume_to = along(s.amplitude_from, s.amplitude_to, part_to);
        if (carrier_to != carrier) {
            line("carrier " + number_text(carrier_to) + " over " + length);
            carrier = carrier_to;
        }
        if (volume_to != volume) {
            line("volume " + number_text(volume_to) + " over " + length);
            volume = volume_to;
        }
        const float from = along(s.beat_from, s.beat_to, part_from);
        const float to = along(s.beat_from, s.beat_to, part_to);
        if (from == to) {
            line("strobe " + number_text(from) + " " + length + " " + style_word);
        } else {
            line("ramp " + number_text(from) + " " + number_text(to) + " " + length + " " +
                 style_word);
        }
    }
};

} // namespace

std::string session_text(const timeline& plan, const writing& how) {
    writer w{{}, how.style, {}, {}, {}, noise_kind::none, 0};
    w.line("# Imported from " + how.source + " by pulsarion-import.");
    for (const std::string& comment : how.comments) {
        w.line("# " + comment);
    }
    w.line(how.exact ? "timing exact" : "timing classic");
    for (const segment& s : plan.segments) {
        w.sound_before(s);
        // A segment of 100000 s gives two steps, of 86400 s and 13600 s, split at part 0.864; a
        // carrier sliding from 200 to 300 reaches 286.4 in the first. A segment of 0 s gives no
        // step, so nothing is divided by its length.
        const auto days = static_cast<int>(std::ceil(s.seconds / LONGEST_STEP_S));
        for (int d = 0; d < days; ++d) {
            const double from = d * LONGEST_STEP_S;
            const double to = std::min(s.seconds, from + LONGEST_STEP_S);
            w.step(s, to - from, from / s.seconds, to / s.seconds);
        }
    }
    return w.text;
}

} // namespace sbg
