// The .sbg reader: lines into tone-sets, blocks and time lines, and those
// into a schedule.
#include "sbg_schedule.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

namespace sbg {

namespace {

constexpr double DAY_S = 24 * 60 * 60;
// Blocks multiply time lines; past this many the rest is left out.
constexpr std::size_t MOST_ENTRIES = 100'000;
constexpr std::string_view BLANKS = " \t";

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = text.find_first_not_of(BLANKS);
    while (at != std::string_view::npos) {
        const std::size_t end = text.find_first_of(BLANKS, at);
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(BLANKS, end);
    }
    return words;
}

std::string joined(const std::vector<std::string_view>& words, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text.append(i == from ? "" : " ").append(words[i]);
    }
    return text;
}

// "+00:05:00", "23:50" and the like: hh:mm or hh:mm:ss, in seconds.
std::optional<double> clock_reading(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) {
        return std::nullopt;
    }
    auto two = [](std::string_view digits) -> std::optional<int> {
        if (digits.size() != 2 || !is_digit(digits[0]) || !is_digit(digits[1]) || digits[0] > '5') {
            return std::nullopt;
        }
        return (digits[0] - '0') * 10 + (digits[1] - '0');
    };
    const auto hours = bounded_whole(text.substr(0, colon), 99);
    std::string_view rest = text.substr(colon + 1);
    const std::size_t second_colon = rest.find(':');
    const auto minutes = two(rest.substr(0, second_colon));
    std::optional<int> seconds = 0;
    if (second_colon != std::string_view::npos) {
        seconds = two(rest.substr(second_colon + 1));
    }
    if (!hours || !minutes || !seconds) {
        return std::nullopt;
    }
    return static_cast<double>(*hours * 3600 + *minutes * 60 + *seconds);
}

// A time: NOW or a clock time, then +hh:mm[:ss] any number of times; or only
// those.
struct line_time {
    enum { relative, now, clock } head = relative;
    double head_s = 0; // the clock time
    double plus_s = 0; // all the +hh:mm[:ss] added up
};

std::optional<line_time> time_of(std::string_view text) {
    line_time when;
    std::size_t plus = text.find('+');
    std::string_view head = text.substr(0, plus);
    if (head == "NOW") {
        when.head = line_time::now;
    } else if (!head.empty()) {
        auto clock = clock_reading(head);
        if (!clock || *clock >= DAY_S) {
            return std::nullopt;
        }
        when.head = line_time::clock;
        when.head_s = *clock;
    } else if (plus == std::string_view::npos) {
        return std::nullopt;
    }
    while (plus != std::string_view::npos) {
        const std::size_t next = text.find('+', plus + 1);
        auto part = clock_reading(
            text.substr(plus + 1, next == std::string_view::npos ? next : next - plus - 1));
        if (!part) {
            return std::nullopt;
        }
        when.plus_s += *part;
        plus = next;
    }
    return when;
}

bool looks_like_time(std::string_view word) {
    return word.starts_with("NOW") || word.starts_with('+') || (!word.empty() && is_digit(word[0]));
}

// H:MM:SS of a time in seconds, for the report.
std::string hms(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string number(float value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

// A voice as written: what it is, and its numbers.
struct voice {
    enum { nothing, beating, plain, noisy, left_out } kind = nothing;
    tone_kind tone = tone_kind::binaural;
    noise_kind noise = noise_kind::none;
    float carrier = 0, beat = 0, amplitude = 0;
    std::string why; // what a left-out voice is
};

// "/A": the amplitude at the end of a voice.
std::optional<float> amplitude_of(std::string_view text) {
    if (!text.starts_with('/')) {
        return std::nullopt;
    }
    return plain_decimal(text.substr(1));
}

// clang-format off
struct left_out_voice {
    std::string_view prefix;
    const char* what;
};
constexpr left_out_voice LEFT_OUT_VOICES[] = {
    // prefix   what it is
    {"bell",    "rings a bell"},
    {"spin:",   "spins noise between the ears"},
    {"mix",     "plays a music file"},
    {"wave",    "plays a waveform of its own"},
};
struct noise_name {
    std::string_view word;
    noise_kind kind;
};
constexpr noise_name NOISES[] = {
    // word      kind
    {"white/",   noise_kind::white},
    {"pink/",    noise_kind::pink},
    {"brown/",   noise_kind::brown},
};
// clang-format on

voice voice_of(std::string_view text) {
    voice v;
    if (text == "-") {
        return v;
    }
    for (const noise_name& n : NOISES) {
        if (text.starts_with(n.word)) {
            if (auto a = plain_decimal(text.substr(n.word.size()))) {
                v.kind = voice::noisy;
                v.noise = n.kind;
                v.amplitude = *a;
                return v;
            }
        }
    }
    for (const left_out_voice& l : LEFT_OUT_VOICES) {
        if (text.starts_with(l.prefix)) {
            v.kind = voice::left_out;
            v.why = l.what;
            return v;
        }
    }
    v.kind = voice::left_out;
    v.why = "is not a voice the importer knows";
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return v;
    }
    const auto amplitude = amplitude_of(text.substr(slash));
    std::string_view tone = text.substr(0, slash);
    const std::size_t sign = tone.find_first_of("+-@");
    const auto carrier = plain_decimal(tone.substr(0, sign));
    if (!amplitude || !carrier) {
        return v;
    }
    v.carrier = *carrier;
    v.amplitude = *amplitude;
    if (sign == std::string_view::npos) {
        v.kind = voice::plain;
        return v;
    }
    const auto beat = plain_decimal(tone.substr(sign + 1));
    if (!beat) {
        return v;
    }
    v.beat = *beat;
    v.tone = tone[sign] == '@' ? tone_kind::isochronic : tone_kind::binaural;
    v.kind = *beat > 0 ? voice::beating : voice::plain;
    return v;
}

// clang-format off
struct bound {
    const char* what;
    const char* unit;
    float low, high;
};
constexpr bound BEAT_BOUND =      {"beat",      " Hz", 0.1f, 500};
constexpr bound CARRIER_BOUND =   {"carrier",   " Hz", 50,   1000};
constexpr bound AMPLITUDE_BOUND = {"amplitude", "",    0,    100};
// clang-format on

struct reader {
    import_result out;
    struct block_line {
        double offset_s;
        std::vector<std::string_view> words; // after the time
        int line;
        std::string text;
    };
    struct definition {
        tone_set set;
        bool silent = true; // holds no voice at all
        int line = 0;
    };
    std::map<std::string, definition, std::less<>> sets;
    std::map<std::string, std::vector<block_line>, std::less<>> blocks;
    struct time_line {
        line_time time;
        std::vector<std::string_view> words;
        int line;
        std::string text;
    };
    std::vector<time_line> time_lines;
    bool start_flag = false, end_flag = false;
    std::optional<double> length_s;
    int end_flag_line = 0, length_line = 0;
    double fade_s = 60;

    void note(int line, std::string text) { out.notes.push_back({line, std::move(text)}); }

    float bounded(float value, const bound& b, int line, std::string_view voice_text) {
        const float kept = std::clamp(value, b.low, b.high);
        if (kept != value) {
            note(line, std::string(voice_text) + ": " + b.what + " " + number(value) + b.unit +
                           " is out of " + number(b.low) + " to " + number(b.high) + b.unit + ": " +
                           number(kept) + b.unit + " is carried");
        }
        return kept;
    }

    void option_line(const std::vector<std::string_view>& w, int line) {
        for (std::size_t i = 0; i < w.size(); ++i) {
            std::string_view word = w[i];
            if (!word.starts_with('-') || word.size() < 2) {
                note(line, quoted(word) + " is no option: left out");
                continue;
            }
            std::string left_out;
            for (std::size_t k = 1; k < word.size(); ++k) {
                const char flag = word[k];
                const bool has_value = i + 1 < w.size() && !w[i + 1].starts_with('-');
                if (flag == 'S') {
                    start_flag = true;
                } else if (flag == 'E') {
                    end_flag = true;
                    end_flag_line = line;
                } else if ((flag == 'L' || flag == 'F') && k + 1 == word.size() && has_value) {
                    std::string_view value = w[++i];
                    if (flag == 'L') {
                        length_s = clock_reading(value);
                        length_line = line;
                        if (!length_s) {
                            note(line, "-L " + std::string(value) +
                                           " is not a length hh:mm[:ss]: left out");
                        }
                    } else if (auto ms = bounded_whole(value, 3'600'000)) {
                        fade_s = static_cast<double>(*ms) / 1000;
                        note(line, "-F " + std::string(value) + ": slides take " +
                                       number(static_cast<float>(fade_s)) + " s");
                    } else {
                        note(line, "-F " + std::string(value) +
                                       " is not a fade time in milliseconds: left out");
                    }
                } else {
                    std::string option = "-" + std::string(1, flag);
                    if (k + 1 == word.size() && has_value) {
                        option += " " + std::string(w[++i]);
                    }
                    left_out += (left_out.empty() ? "" : ", ") + option;
                }
            }
            if (!left_out.empty()) {
                note(line, left_out + ": an option a light session cannot carry: left out");
            }
        }
    }

    void tone_set_line(std::string_view name, const std::vector<std::string_view>& voices,
                       int line) {
        definition d;
        d.line = line;
        // The loudest voice of a kind so far, and its words and place.
        struct loudest_voice {
            std::optional<voice> v;
            std::string text;
            int position = 0;
        };
        loudest_voice loudest_beat, loudest_noise_voice;
        // Keeps the louder of the loudest so far and v; notes the other.
        auto keep_louder = [&](loudest_voice& so_far, const voice& v, std::string_view text,
                               int position, const char* softer) {
            if (!so_far.v || v.amplitude > so_far.v->amplitude) {
                if (so_far.v) {
                    note(line, so_far.text + softer + std::string(text) + ", " +
                                   (v.kind == voice::beating ? "which the light follows"
                                                             : "the noise carried") +
                                   ": left out");
                }
                so_far = {v, std::string(text), position};
            } else {
                note(line, std::string(text) + softer + so_far.text + ", " +
                               (v.kind == voice::beating ? "which the light follows"
                                                         : "the noise carried") +
                               ": left out");
            }
        };
        int position = 0;
        for (std::string_view text : voices) {
            voice v = voice_of(text);
            ++position;
            d.silent = d.silent && v.kind == voice::nothing;
            if (v.kind == voice::left_out) {
                note(line, std::string(text) + " " + v.why + ": left out");
            } else if (v.kind == voice::plain) {
                note(line, std::string(text) + " is a tone without a beat: left out");
            } else if (v.kind == voice::beating) {
                keep_louder(loudest_beat, v, text, position, " beats more softly than ");
            } else if (v.kind == voice::noisy) {
                keep_louder(loudest_noise_voice, v, text, position, " is softer than ");
            }
        }
        const std::optional<voice>& loudest = loudest_beat.v;
        const std::optional<voice>& loudest_noise = loudest_noise_voice.v;
        const std::string& loudest_text = loudest_beat.text;
        const std::string& noise_text = loudest_noise_voice.text;
        const int loudest_position = loudest_beat.position;
        if (loudest) {
            d.set.beats = true;
            d.set.tone = loudest->tone;
            d.set.position = loudest_position;
            d.set.beat = bounded(loudest->beat, BEAT_BOUND, line, loudest_text);
            d.set.carrier = bounded(loudest->carrier, CARRIER_BOUND, line, loudest_text);
            d.set.amplitude = bounded(loudest->amplitude, AMPLITUDE_BOUND, line, loudest_text);
        }
        if (loudest_noise) {
            d.set.noise = loudest_noise->noise;
            d.set.noise_level =
                bounded(loudest_noise->amplitude, AMPLITUDE_BOUND, line, noise_text);
        }
        if (sets.contains(name) || blocks.contains(name)) {
            note(line, "a second definition of " + std::string(name) + ": left out");
            return;
        }
        sets.emplace(std::string(name), d);
    }

    // Every line of the text, sorted by what it is.
    void read_lines(std::string_view text) {
        int line = 0;
        bool options_allowed = true;
        std::string open_block;
        int block_line_no = 0;
        while (!text.empty()) {
            ++line;
            std::size_t end = text.find('\n');
            std::string_view raw = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (raw.ends_with('\r')) {
                raw.remove_suffix(1);
            }
            if (line == 1 && raw.starts_with("\xEF\xBB\xBF")) {
                raw.remove_prefix(3);
            }
            const std::size_t hash = raw.find('#');
            if (hash != std::string_view::npos) {
                std::string_view comment = raw.substr(hash);
                if (comment.starts_with("##")) {
                    auto words = words_of(comment.substr(2));
                    std::string said = joined(words);
                    if (!words.empty() && is_utf8(said) && said.size() <= 200 &&
                        std::none_of(said.begin(), said.end(), [](char c) {
                            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                        })) {
                        out.comments.push_back(said);
                    }
                }
                raw = raw.substr(0, hash);
            }
            const auto w = words_of(raw);
            if (w.empty()) {
                continue;
            }
            const std::string text_of_line = joined(w);
            if (!open_block.empty()) {
                if (w.size() == 1 && w[0] == "}") {
                    open_block.clear();
                    continue;
                }
                auto time = time_of(w[0]);
                if (!time || time->head != line_time::relative) {
                    note(line, quoted(text_of_line) +
                                   ": a block holds only time lines +hh:mm[:ss]: left out");
                    continue;
                }
                blocks[open_block].push_back(
                    {time->plus_s, {w.begin() + 1, w.end()}, line, text_of_line});
                continue;
            }
            if (w[0].starts_with('-') && w[0].size() > 1 && !looks_like_time(w[0])) {
                if (options_allowed) {
                    option_line(w, line);
                } else {
                    note(line, text_of_line + ": options come before everything else: left out");
                }
                continue;
            }
            options_allowed = false;
            // "name:" or "name :", then the voices or "{".
            std::string_view name;
            std::size_t rest = 0;
            if (w[0].ends_with(':') && w[0].size() > 1) {
                name = w[0].substr(0, w[0].size() - 1);
                rest = 1;
            } else if (w.size() > 1 && w[1] == ":") {
                name = w[0];
                rest = 2;
            } else if (const std::size_t colon = w[0].find(':');
                       colon != std::string_view::npos && !looks_like_time(w[0])) {
                note(line, quoted(text_of_line) + ": a tone-set's name ends with a colon and a "
                                                  "blank: left out");
                continue;
            }
            if (!name.empty() && !looks_like_time(w[0])) {
                if (w.size() == rest + 1 && w[rest] == "{") {
                    if (sets.contains(name) || blocks.contains(name)) {
                        note(line, "a second definition of " + std::string(name) + ": left out");
                        open_block = "\n"; // read, and dropped
                    } else {
                        open_block = name;
                        blocks[open_block];
                    }
                    block_line_no = line;
                    continue;
                }
                tone_set_line(name, {w.begin() + static_cast<long>(rest), w.end()}, line);
                continue;
            }
            auto time = time_of(w[0]);
            if (!time) {
                note(line, quoted(text_of_line) + " is no line of a .sbg file: left out");
                continue;
            }
            time_lines.push_back({*time, {w.begin() + 1, w.end()}, line, text_of_line});
        }
        if (!open_block.empty()) {
            note(block_line_no, "the block is not closed with }: its lines are left out");
            if (open_block != "\n") {
                blocks.erase(open_block);
            }
        }
        blocks.erase("\n");
    }

    // The fades, the name and "->" of a time line (after its time).
    bool time_line_entry(const std::vector<std::string_view>& words, double at_s, int line,
                         const std::string& text, bool in_block, schedule& plan) {
        entry e;
        e.at_s = at_s;
        e.line = line;
        e.text = text;
        std::size_t i = 0;
        if (i < words.size() && words[i].size() == 2 &&
            std::string_view("<-=").find(words[i][0]) != std::string_view::npos &&
            std::string_view(">-=").find(words[i][1]) != std::string_view::npos) {
            e.fade_in = words[i][0];
            e.fade_out = words[i][1];
            ++i;
        }
        if (i == words.size()) {
            note(line, quoted(text) + ": the tone-set is missing: left out");
            return false;
        }
        const std::string_view name = words[i++];
        if (i < words.size() && words[i] == "->") {
            e.slides_on = true;
            ++i;
        }
        if (i < words.size()) {
            note(line,
                 quoted(text) + ": one word too many, from " + quoted(words[i]) + ": left out");
            return false;
        }
        if (auto set = sets.find(name); set != sets.end()) {
            if (plan.entries.size() >= MOST_ENTRIES) {
                if (!too_many_noted) {
                    note(line, "more than " + std::to_string(MOST_ENTRIES) +
                                   " time lines: from here on they are left out");
                    too_many_noted = true;
                }
                return false;
            }
            e.set = set->second.set;
            silent.push_back(set->second.silent);
            plan.entries.push_back(e);
            return true;
        }
        if (auto block = blocks.find(name); block != blocks.end() && !in_block) {
            for (const block_line& b : block->second) {
                if (!time_line_entry(b.words, at_s + b.offset_s, line,
                                     text + " (" + b.text + ", line " + std::to_string(b.line) +
                                         ")",
                                     true, plan)) {
                    continue;
                }
                if (plan.entries.size() > 1 &&
                    plan.entries.back().at_s < plan.entries[plan.entries.size() - 2].at_s) {
                    note(line, quoted(b.text) + " comes before the line before it: left out");
                    plan.entries.pop_back();
                    silent.pop_back();
                }
            }
            return false; // its lines are in already
        }
        note(line, quoted(text) + ": " + std::string(name) +
                       (in_block ? " is no tone-set (a block holds tone-sets only)"
                                 : " is neither a tone-set nor a block") +
                       ": left out");
        return false;
    }

    std::vector<bool> silent; // beside each entry: its tone-set holds no voice
    bool too_many_noted = false;

    schedule make_schedule() {
        schedule plan;
        plan.fade_s = fade_s;
        enum { none, now, clock } origin = none;
        double origin_clock = 0;
        double last_absolute = 0;
        bool clock_noted = false;
        for (const time_line& t : time_lines) {
            double base = last_absolute;
            if (t.time.head == line_time::now) {
                if (origin == clock) {
                    note(t.line, quoted(t.text) + ": NOW after clock times: left out");
                    continue;
                }
                origin = now;
                base = 0;
            } else if (t.time.head == line_time::clock) {
                if (origin == now) {
                    note(t.line, quoted(t.text) + ": a clock time after NOW: left out");
                    continue;
                }
                if (origin == none) {
                    origin = clock;
                    origin_clock = t.time.head_s;
                    if (!start_flag && !clock_noted) {
                        note(t.line, "clock times without -S: the session starts at the first");
                        clock_noted = true;
                    }
                }
                base = t.time.head_s - origin_clock;
                while (base < last_absolute) {
                    base += DAY_S;
                }
            }
            if (t.time.head != line_time::relative) {
                last_absolute = base;
            }
            const double at = base + t.time.plus_s;
            if (!plan.entries.empty() && at < plan.entries.back().at_s) {
                note(t.line, quoted(t.text) + " comes before the line before it: left out");
                continue;
            }
            time_line_entry(t.words, at, t.line, t.text, false, plan);
        }
        if (plan.entries.empty()) {
            return plan;
        }
        const entry& last = plan.entries.back();
        if (end_flag && plan.entries.size() > 1) {
            plan.end_s = last.at_s;
            note(end_flag_line, "-E: the session ends at its last time line, " +
                                    hms(last.at_s - plan.entries.front().at_s));
        } else if (length_s) {
            plan.end_s = plan.entries.front().at_s + *length_s;
            note(length_line, "-L: the session lasts " + hms(*length_s));
            while (!plan.entries.empty() && plan.entries.back().at_s >= *plan.end_s &&
                   plan.entries.size() > 1) {
                note(plan.entries.back().line,
                     quoted(plan.entries.back().text) + " is past the end (-L): left out");
                plan.entries.pop_back();
            }
        } else if (silent.back() && plan.entries.size() > 1) {
            plan.end_s = last.at_s;
        } else {
            plan.end_s = last.at_s;
            note(last.line, "the schedule has no end (no -L, no last line that turns it off): "
                            "the session ends here, at " +
                                hms(last.at_s - plan.entries.front().at_s));
        }
        return plan;
    }
};

} // namespace

std::string hms_of(double seconds) { return hms(seconds); }
std::string number_text(float value) { return number(value); }

import_result import_sbg(std::string_view text) {
    reader r;
    r.read_lines(text);
    schedule plan = r.make_schedule();
    if (plan.entries.empty()) {
        r.note(0, "no time line names a tone-set: there is no schedule");
    } else {
        r.out.plan = make_timeline(plan, r.out.notes);
        if (r.out.plan.seconds() <= 0) {
            r.note(0, "the schedule lasts no time");
        }
    }
    r.out.usable = r.out.plan.seconds() > 0;
    std::stable_sort(r.out.notes.begin(), r.out.notes.end(),
                     [](const note& a, const note& b) { return a.line < b.line; });
    return std::move(r.out);
}

std::string report_lines(std::string_view name, const std::vector<note>& notes) {
    return error_lines(name, notes);
}

} // namespace sbg
