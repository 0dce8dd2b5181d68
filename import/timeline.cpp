// From the time lines to the timeline: each period between two time lines is
// a hold of its tone-set, or a slide into the next one, as the fades say.
#include "sbg_schedule.h"

#include <algorithm>
#include <optional>

namespace sbg {

namespace {

segment held(const entry& e, double start, double seconds) {
    segment s;
    s.kind = e.set.beats ? segment_kind::hold : segment_kind::off;
    s.start_s = start;
    s.seconds = seconds;
    s.tone = e.set.tone;
    s.beat_from = s.beat_to = e.set.beat;
    s.carrier_from = s.carrier_to = e.set.carrier;
    s.amplitude_from = s.amplitude_to = e.set.amplitude;
    s.noise = e.set.noise;
    s.noise_level = e.set.noise_level;
    s.line = e.line;
    return s;
}

segment slid(const entry& from, const entry& to, double start, double seconds) {
    segment s = held(from, start, seconds);
    s.kind = segment_kind::slide;
    s.beat_to = to.set.beat;
    s.carrier_to = to.set.carrier;
    s.amplitude_to = to.set.amplitude;
    return s;
}

std::string described(const segment& s) {
    std::string text = hms_of(s.start_s) + " to " + hms_of(s.start_s + s.seconds) + ": ";
    auto glide = [](float from, float to, const char* unit) {
        return from == to ? number_text(from) + unit
                          : number_text(from) + unit + " to " + number_text(to) + unit;
    };
    if (s.kind == segment_kind::off) {
        text += "rest (no beat)";
    } else {
        text += s.kind == segment_kind::slide && s.beat_from != s.beat_to ? "ramp " : "strobe ";
        text += glide(s.beat_from, s.beat_to, " Hz");
        // clang-format off
        constexpr const char* TONE_NAMES[] = {", binaural", ", isochronic", ", monaural"};
        // clang-format on
        text += TONE_NAMES[static_cast<int>(s.tone)];
        text += ", carrier " + glide(s.carrier_from, s.carrier_to, " Hz");
        text += ", volume " + glide(s.amplitude_from, s.amplitude_to, " %");
    }
    // clang-format off
    constexpr const char* NOISE_NAMES[] = {"", "white", "pink", "brown"};
    // clang-format on
    if (s.noise != noise_kind::none) {
        text += std::string(", ") + NOISE_NAMES[static_cast<int>(s.noise)] + " noise " +
                number_text(s.noise_level) + " %";
    }
    return text;
}

} // namespace

timeline make_timeline(const schedule& plan, note_list& notes) {
    timeline out;
    if (plan.entries.empty()) {
        return out;
    }
    const double origin = plan.entries.front().at_s;
    const double end = plan.end_s.value_or(plan.entries.back().at_s) - origin;
    // The periods that last some time; of time lines at one time, the last.
    // A time line at the end starts no period, but a slide may lead to it.
    std::vector<entry> e;
    std::optional<entry> at_end;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        entry next = plan.entries[i];
        next.at_s -= origin;
        if (next.at_s >= end) {
            if (next.at_s == end && !at_end) {
                at_end = next;
            }
            continue;
        }
        const bool same_time_as_next =
            i + 1 < plan.entries.size() && plan.entries[i + 1].at_s - origin <= next.at_s;
        if (!same_time_as_next) {
            e.push_back(next);
        }
    }
    auto start_of = [&](std::size_t i) { return i < e.size() ? e[i].at_s : end; };
    auto after = [&](std::size_t i) -> const entry* {
        return i + 1 < e.size() ? &e[i + 1] : at_end ? &*at_end : nullptr;
    };
    auto both_beat = [&](std::size_t i) {
        return after(i) != nullptr && e[i].set.beats && after(i)->set.beats;
    };
    // Voices slide into the voices in the same place of the next tone-set:
    // the light slides when the voices it follows are in one place, and of
    // one kind, in both.
    auto voices_correspond = [&](std::size_t i) {
        const tone_set& from = e[i].set;
        const tone_set& to = after(i)->set;
        return from.position == to.position && from.second_position == to.second_position &&
               from.tone == to.tone;
    };
    auto other_voices = [&](std::size_t i) {
        notes.add(e[i].line, "the slide into the next tone-set takes other voices than the light "
                             "follows: the light changes at " +
                                 hms_of(start_of(i + 1)));
    };
    // A period that slides on as a whole into the next tone-set.
    auto slides_on = [&](std::size_t i) {
        return both_beat(i) && e[i].slides_on && voices_correspond(i);
    };
    double incoming = 0; // of the slide into the period, the part in it
    for (std::size_t i = 0; i < e.size(); ++i) {
        const double start = e[i].at_s + incoming;
        const double next = start_of(i + 1);
        incoming = 0;
        if (slides_on(i)) {
            out.segments.push_back(slid(e[i], *after(i), start, next - start));
            continue;
        }
        if (both_beat(i) && e[i].slides_on) {
            other_voices(i);
            out.segments.push_back(held(e[i], start, next - start));
            continue;
        }
        // A change into a period that slides on as a whole (or into the end)
        // is over by the period's start: a slide ends there, and a plain
        // change comes in the middle of the fade before it.
        const bool over_by_start = after(i) == nullptr || i + 1 == e.size() || slides_on(i + 1);
        double half = std::min(plan.fade_s / 2, (next - e[i].at_s) / 2);
        if (!over_by_start) {
            half = std::min(half, (start_of(i + 2) - next) / 2);
        }
        const bool slides = both_beat(i) && e[i].fade_out == '=' && after(i)->fade_in == '=';
        if (slides && !voices_correspond(i)) {
            other_voices(i);
            out.segments.push_back(held(e[i], start, next - start));
        } else if (slides) {
            if (next - half > start) { // the hold before it
                out.segments.push_back(held(e[i], start, next - half - start));
            }
            out.segments.push_back(
                slid(e[i], *after(i), next - half, over_by_start ? half : 2 * half));
            incoming = over_by_start ? 0 : half;
        } else if (over_by_start && i + 1 < e.size()) {
            out.segments.push_back(held(e[i], start, next - half / 2 - start));
            out.segments.push_back(held(e[i + 1], next - half / 2, half / 2));
        } else {
            out.segments.push_back(held(e[i], start, next - start));
        }
    }
    for (const segment& s : out.segments) {
        notes.add(s.line, described(s));
    }
    return out;
}

double light_hz_at(const timeline& plan, double t) {
    for (const segment& s : plan.segments) {
        if (t >= s.start_s && t < s.start_s + s.seconds) {
            if (s.kind == segment_kind::off) {
                return 0;
            }
            const double part = (t - s.start_s) / s.seconds;
            return s.beat_from + (s.beat_to - s.beat_from) * part;
        }
    }
    return 0;
}

} // namespace sbg
