// The .sbg reader: lines into tone-sets, blocks and time lines, and those
// into a schedule.
#include "sbg_schedule.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace sbg {

namespace {

// Turns the text of a .sbg file into a timeline and a list of notes on what was carried, changed
// or dropped. import_sbg drives one reader: read_lines stores everything first, and only then does
// make_schedule look names up, so a time line may use a tone-set defined further down.
// take_time_line expands blocks into single entries, and make_timeline makes segments of the
// finished schedule. The words stored along the way are views into the text, which must stay alive
// until import_sbg returns. A line that makes no sense is noted and skipped; it does not stop the
// import.
constexpr double DAY_S = 24 * 60 * 60;
// Blocks multiply time lines; past this many (the file's own and those its
// blocks bring) the rest is left out.
constexpr std::size_t MOST_TIME_LINES = 100'000;
// Blocks within blocks, at most this deep.
constexpr int MOST_NESTING = 100;
// Two plain tones at most this far apart beat monaurally (the brain-wave
// bands, 40 Hz gamma among them); farther apart they sound as two tones.
constexpr float MOST_MONAURAL_HZ = 50;
// A carriage return is not among them: read_lines takes the one at a line's end off before
// splitting.
constexpr std::string_view BLANKS = " \t";

// The words are views, not copies, and last only as long as the characters of text do. Leading,
// trailing and repeated blanks make no empty words.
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

// Puts one space between words whatever blanks stood there, so "a:   200+7/15" is quoted in a note
// as "a: 200+7/15".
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
    // One or two characters may stand before the first colon: "1:30" is an hour and a half, 5400
    // s.
    if (colon == std::string_view::npos || colon == 0 || colon > 2) {
        return std::nullopt;
    }
    auto two = [](std::string_view digits) -> std::optional<int> {
        // A first digit of at most 5 keeps minutes and seconds below 60. The size test also turns
        // away a third colon, as "1:02:03:04" leaves "03:04" for the seconds.
        if (digits.size() != 2 || !is_digit(digits[0]) || !is_digit(digits[1]) || digits[0] > '5') {
            return std::nullopt;
        }
        return (digits[0] - '0') * 10 + (digits[1] - '0');
    };
    const auto hours = bounded_whole(text.substr(0, colon), 99);
    std::string_view rest = text.substr(colon + 1);
    const std::size_t second_colon = rest.find(':');
    const auto minutes = two(rest.substr(0, second_colon));
    // Seconds that are not written count as 0; seconds written badly make the whole reading fail.
    std::optional<int> seconds = 0;
    if (second_colon != std::string_view::npos) {
        seconds = two(rest.substr(second_colon + 1));
    }
    if (!hours || !minutes || !seconds) {
        return std::nullopt;
    }
    return static_cast<double>(*hours) * 3600 + *minutes * 60 + *seconds;
}

// A time: NOW or a clock time, then +hh:mm[:ss] any number of times; or only
// those.
struct line_time {
    enum { relative, now, clock } head = relative;
    double head_s = 0; // the clock time
    double plus_s = 0; // all the +hh:mm[:ss] added up
};

std::optional<line_time> time_of(std::string_view text) {
    // The word is cut at its plus signs: "NOW+00:05+00:00:30" has the head NOW and a plus_s of 300
    // + 30 = 330. One bad part refuses the whole word.
    line_time when;
    std::size_t plus = text.find('+');
    std::string_view head = text.substr(0, plus);
    if (head == "NOW") {
        when.head = line_time::now;
    } else if (!head.empty()) {
        auto clock = clock_reading(head);
        // A clock time must lie within one day, so 24:00 is refused. The parts after a plus are
        // not held to this.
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
        // A plus with nothing behind it leaves an empty part and is refused here.
        if (!part) {
            return std::nullopt;
        }
        when.plus_s += *part;
        plus = next;
    }
    return when;
}

// Looks only at how the word begins, so a word can pass here and still fail in time_of. read_lines
// tells names from times by it, which is why a tone-set's name cannot start with a digit, a plus
// or NOW.
bool looks_like_time(std::string_view word) {
    return word.starts_with("NOW") || word.starts_with('+') || (!word.empty() && is_digit(word[0]));
}

// H:MM:SS of a time in seconds, for the report.
std::string hms(double seconds) {
    // Rounds to the nearest second for times of 0 or more: 3725.6 becomes 3726, shown as 1:02:06.
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string number(float value) {
    char text[32];
    // Without a precision to_chars gives the fewest digits that read back as the same float, so
    // 0.1f shows as 0.1. A value too long for the 32 characters goes through to_string instead.
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

// A number of a voice: digits with a point anywhere or none ("200", "7.5",
// ".5", "10."), as the tone generators read them.
std::optional<float> decimal_of(std::string_view text) {
    if (text == "." || text.empty()) {
        return std::nullopt;
    }
    std::string digits(text);
    // plain_decimal gets digits on both sides of the point: ".5" goes in as "0.5" and "10." as
    // "10.0".
    if (digits.starts_with('.')) {
        digits.insert(0, 1, '0');
    }
    if (digits.ends_with('.')) {
        digits.push_back('0');
    }
    return plain_decimal(digits);
}

// A voice as written: what it is, and its numbers.
struct voice {
    // The kind says which fields count: a beating voice has carrier, beat and amplitude, a plain
    // one no beat above 0, a noisy one just noise and amplitude, and a left-out one has why set.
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
    return decimal_of(text.substr(1));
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
            // A noise without a readable amplitude is not taken here. It runs on through the tone
            // parsing and comes out as an unknown voice.
            if (auto a = decimal_of(text.substr(n.word.size()))) {
                v.kind = voice::noisy;
                v.noise = n.kind;
                v.amplitude = *a;
                return v;
            }
        }
    }
    for (const left_out_voice& l : LEFT_OUT_VOICES) {
        // Matched by the beginning alone, whatever follows, and before any tone is parsed, so that
        // the note can say what the voice does.
        if (text.starts_with(l.prefix)) {
            v.kind = voice::left_out;
            v.why = l.what;
            return v;
        }
    }
    // Set in advance, so that the returns below on a bad number leave the voice out with this
    // reason. The kind changes only once the numbers it needs have been read.
    v.kind = voice::left_out;
    v.why = "is not a voice the importer knows";
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return v;
    }
    const auto amplitude = amplitude_of(text.substr(slash));
    std::string_view tone = text.substr(0, slash);
    // "200+7/15" was cut at the slash into "200+7" and "/15"; the sign now parts carrier 200 from
    // beat 7. Without a sign this is npos, and all of tone is the carrier.
    const std::size_t sign = tone.find_first_of("+-@");
    const auto carrier = decimal_of(tone.substr(0, sign));
    if (!amplitude || !carrier) {
        return v;
    }
    v.carrier = *carrier;
    v.amplitude = *amplitude;
    if (sign == std::string_view::npos) {
        v.kind = voice::plain;
        return v;
    }
    const auto beat = decimal_of(tone.substr(sign + 1));
    if (!beat) {
        return v;
    }
    v.beat = *beat;
    // The side of the beat is not kept: 200-7/15 and 200+7/15 give the same voice.
    v.tone = tone[sign] == '@' ? tone_kind::isochronic : tone_kind::binaural;
    // A beat of 0 gives nothing to flash at, so 200+0/15 counts as a plain tone, which
    // monaural_beat may still pair with another.
    v.kind = *beat > 0 ? voice::beating : voice::plain;
    return v;
}

// clang-format off
struct bound {
    const char* what;
    const char* unit;
    float low, high;
};
// What lies outside these bounds is moved to the nearer end by bounded, not dropped.
constexpr bound BEAT_BOUND =      {"beat",      " Hz", 0.1f, 500};
constexpr bound CARRIER_BOUND =   {"carrier",   " Hz", 50,   1000};
constexpr bound AMPLITUDE_BOUND = {"amplitude", "",    0,    100};
// clang-format on

struct reader {
    import_result out;
    // Notes of all stages gather here, those of make_timeline too; import_sbg puts them in line
    // order into out at the end.
    note_list notes;
    reading how;
    struct block_line {
        // Seconds from the start of the block; take_time_line adds the time at which the block is
        // used.
        double offset_s;
        std::vector<std::string_view> words; // after the time
        int line;
        std::string text;
    };
    struct block {
        std::vector<block_line> lines;
        bool in_use = false; // its lines are being read: it cannot be used within itself
    };
    struct definition {
        tone_set set;
        // Tells a tone-set that turns everything off from one whose voices could not be carried.
        // Only the first kind, on the last line, ends the schedule.
        bool silent = true; // holds no voice at all
        int line = 0;
    };
    // Tone-sets and blocks share their names: one found in either map is not defined again.
    // std::less<> allows a lookup by string_view without making a string.
    std::map<std::string, definition, std::less<>> sets;
    std::map<std::string, block, std::less<>> blocks;
    struct time_line {
        line_time time;
        std::vector<std::string_view> words;
        int line;
        std::string text;
    };
    std::vector<time_line> time_lines;
    bool start_flag = false, end_flag = false;
    std::optional<double> length_s;
    // Kept because make_schedule decides only later what becomes of -E and -L, and its notes
    // belong to these lines.
    int end_flag_line = 0, length_line = 0;
    double fade_s = 60;

    void note(int line, std::string text) { notes.add(line, std::move(text)); }

    float bounded(float value, const bound& b, int line, std::string_view voice_text) {
        // In "30+5/10" the carrier 30 is raised to 50 and the change is noted; a value within its
        // bounds passes without a note.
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
                // A next word that starts with a dash is an option, not a value. The branches
                // below let only the last flag of a word take one: in "-SL 00:30" the S is set and
                // the L gets 00:30.
                const bool has_value = i + 1 < w.size() && !w[i + 1].starts_with('-');
                if (flag == 'S') {
                    start_flag = true;
                } else if (flag == 'E') {
                    end_flag = true;
                    end_flag_line = line;
                } else if ((flag == 'L' || flag == 'F') && k + 1 == word.size() && has_value) {
                    // Moves i past the value, so the outer loop does not meet it as a word of its
                    // own.
                    std::string_view value = w[++i];
                    if (flag == 'L') {
                        length_s = clock_reading(value);
                        length_line = line;
                        if (!length_s) {
                            note(line, "-L " + std::string(value) +
                                           " is not a length hh:mm[:ss]: left out");
                        }
                    } else if (auto ms = bounded_whole(value, 3'600'000)) {
                        // Milliseconds into seconds: -F 30000 makes fade_s 30.
                        fade_s = static_cast<double>(*ms) / 1000;
                        note(line, "-F " + std::string(value) + ": slides take " +
                                       number(static_cast<float>(fade_s)) + " s");
                    } else {
                        note(line, "-F " + std::string(value) +
                                       " is not a fade time in milliseconds: left out");
                    }
                } else {
                    std::string option = "-" + std::string(1, flag);
                    // The word after an unknown flag is taken as its value, so that one note
                    // covers both.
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

    // A voice of a tone-set: what it is, its words and its place among the
    // tone-set's voices.
    struct heard {
        voice v;
        std::string text;
        // Counted from 1 over all words of the line, "-" among them.
        int position = 0;
    };

    void tone_set_line(std::string_view name, const std::vector<std::string_view>& voices,
                       int line) {
        if (name.size() == 6 && name.starts_with("wave") && is_digit(name[4]) &&
            is_digit(name[5])) {
            // Nothing is entered in sets, so a time line that names a waveform is noted later as
            // naming neither a tone-set nor a block.
            note(line, std::string(name) +
                           ": defines a waveform, which a light session cannot carry: left out");
            return;
        }
        definition d;
        d.line = line;
        std::optional<heard> loudest_beat, loudest_noise;
        std::vector<heard> plain;
        // Keeps the louder of the loudest so far and h (the first of equals);
        // notes the other.
        auto keep_louder = [&](std::optional<heard>& so_far, heard h, const char* softer,
                               const char* kept) {
            // Only a strictly louder voice takes over. With 200+7/15 and then 180+4/20 the light
            // follows 4 Hz. The note comes before the move, as it needs the text of both.
            if (!so_far || h.v.amplitude > so_far->v.amplitude) {
                if (so_far) {
                    note(line, so_far->text + softer + h.text + ", " + kept + ": left out");
                }
                so_far = std::move(h);
            } else if (h.v.amplitude == so_far->v.amplitude) {
                note(line, h.text + " is as loud as " + so_far->text + ", " + kept +
                               " as the first of equals: left out");
            } else {
                note(line, h.text + softer + so_far->text + ", " + kept + ": left out");
            }
        };
        int position = 0;
        for (std::string_view text : voices) {
            heard h{voice_of(text), std::string(text), ++position};
            // Only "-" leaves this true. A tone-set with no voices written counts as silent, while
            // one whose single voice is left out does not.
            d.silent = d.silent && h.v.kind == voice::nothing;
            if (h.v.kind == voice::left_out) {
                note(line, h.text + " " + h.v.why + ": left out");
            } else if (h.v.kind == voice::plain) {
                plain.push_back(std::move(h));
            } else if (h.v.kind == voice::beating) {
                keep_louder(loudest_beat, std::move(h), " beats more softly than ",
                            "which the light follows");
            } else if (h.v.kind == voice::noisy) {
                keep_louder(loudest_noise, std::move(h), " is softer than ", "the noise carried");
            }
        }
        // Bounds are applied after the choice, so loudness is compared as written and a voice that
        // lost gets no notes about its numbers.
        if (loudest_beat) {
            d.set.beats = true;
            d.set.tone = loudest_beat->v.tone;
            d.set.position = loudest_beat->position;
            d.set.beat = bounded(loudest_beat->v.beat, BEAT_BOUND, line, loudest_beat->text);
            d.set.carrier =
                bounded(loudest_beat->v.carrier, CARRIER_BOUND, line, loudest_beat->text);
            d.set.amplitude =
                bounded(loudest_beat->v.amplitude, AMPLITUDE_BOUND, line, loudest_beat->text);
        } else {
            monaural_beat(d.set, plain, line);
        }
        for (const heard& h : plain) {
            // The two tones of a monaural pair pass without a note. They are told by position,
            // since two voices may be written alike.
            if (!d.set.beats ||
                (h.position != d.set.position && h.position != d.set.second_position)) {
                note(line, h.text + " is a tone without a beat: left out");
            }
        }
        if (loudest_noise) {
            d.set.noise = loudest_noise->v.noise;
            d.set.noise_level =
                bounded(loudest_noise->v.amplitude, AMPLITUDE_BOUND, line, loudest_noise->text);
        }
        // The first definition stands. The voices of this one have been read by now, so notes
        // about them remain in the report.
        if (sets.contains(name) || blocks.contains(name)) {
            note(line, "a second definition of " + std::string(name) + ": left out");
            return;
        }
        sets.emplace(std::string(name), d);
    }

    // Of a tone-set without a beating voice, the two plain tones that beat
    // most strongly: of the pairs near enough to beat, the one whose softer
    // tone is loudest (the first of equals). The light follows their
    // difference; the sound plays them binaural, the lower in one ear and the
    // higher in the other, at the louder one's level.
    void monaural_beat(tone_set& set, const std::vector<heard>& plain, int line) {
        if (plain.size() < 2) {
            return;
        }
        std::vector<const heard*> loudest;
        for (const heard& h : plain) {
            // Pointers into plain, which outlives them, so sorting moves no voices about.
            loudest.push_back(&h);
        }
        // Loudest first. The sort is stable, so equals stay in the order of the line, and the
        // search below then finds the first of them.
        std::stable_sort(loudest.begin(), loudest.end(), [](const heard* a, const heard* b) {
            return a->v.amplitude > b->v.amplitude;
        });
        // A tone-set holds a handful of voices; past these, a line of
        // thousands takes no longer to read.
        loudest.resize(std::min<std::size_t>(loudest.size(), 16));
        const heard* first = nullptr;
        const heard* second = nullptr;
        // i walks the softer tone of a pair from loud to soft, j the tones before it, so the first
        // hit is the pair wanted. With 200/20 300/15 204/10, i = 1 finds 300 and 200 too far apart
        // at 100 Hz; i = 2 finds 204 and 200, 4 Hz apart.
        for (std::size_t i = 1; i < loudest.size() && first == nullptr; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const float apart = std::abs(loudest[i]->v.carrier - loudest[j]->v.carrier);
                // Two tones of the same carrier do not beat, so the distance must be more than 0.
                if (apart > 0 && apart <= MOST_MONAURAL_HZ) {
                    first = loudest[j];
                    second = loudest[i];
                    break;
                }
            }
        }
        if (first == nullptr) {
            // Said only for exactly two tones of different carriers, where it is plain which pair
            // was meant.
            if (loudest.size() == 2 && loudest[0]->v.carrier != loudest[1]->v.carrier) {
                note(line, loudest[0]->text + " and " + loudest[1]->text + " are " +
                               number(std::abs(loudest[0]->v.carrier - loudest[1]->v.carrier)) +
                               " Hz apart, too far to beat (at most " + number(MOST_MONAURAL_HZ) +
                               " Hz)");
            }
            return;
        }
        // Until here first was the louder or equal one; now the two go back to the order of the
        // line, for the notes and the positions.
        if (second->position < first->position) {
            std::swap(first, second);
        }
        const std::string pair = first->text + " and " + second->text;
        const float low = std::min(first->v.carrier, second->v.carrier);
        const float apart = std::abs(first->v.carrier - second->v.carrier);
        set.beats = true;
        set.tone = tone_kind::monaural;
        set.position = first->position;
        set.second_position = second->position;
        // 200/20 and 204/10 give beat 4, carrier 200 and amplitude 20.
        set.beat = bounded(apart, BEAT_BOUND, line, pair);
        set.carrier = bounded(low, CARRIER_BOUND, line, pair);
        set.amplitude =
            bounded(std::max(first->v.amplitude, second->v.amplitude), AMPLITUDE_BOUND, line, pair);
        note(line, pair + " beat monaurally at " + number(set.beat) +
                       " Hz, which the light follows; their sound plays binaural, " + number(low) +
                       " Hz in one ear and " + number(low + apart) + " Hz in the other");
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
            // text shrinks from the front by one line each round; a last line without a newline
            // uses up what is left, which ends the loop.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (raw.ends_with('\r')) {
                raw.remove_suffix(1);
            }
            // A UTF-8 byte order mark would otherwise become part of the first word.
            if (line == 1 && raw.starts_with("\xEF\xBB\xBF")) {
                raw.remove_prefix(3);
            }
            // Comments come off before anything else is decided, so they are found inside blocks
            // too, and a # ends the line wherever it stands.
            const std::size_t hash = raw.find('#');
            if (hash != std::string_view::npos) {
                std::string_view comment = raw.substr(hash);
                if (comment.starts_with("##")) {
                    auto words = words_of(comment.substr(2));
                    std::string said = joined(words);
                    // These go on into the session file as comments, so one must pass is_utf8, be
                    // at most 200 bytes long and hold no control character. Others are dropped
                    // without a note.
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
                // Until this brace each line with words belongs to the block: a tone-set or an
                // option in between is noted and left out, not read as one.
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
                // Lines of a block that is a second definition are gathered here too, under "\n",
                // and erased after the loop.
                blocks[open_block].lines.push_back(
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
            // A line that gets this far ends the options, even if it is itself left out below.
            // Blank lines and comments do not.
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
                // Reached by a word such as "ts1:200+7/15", with no blank after the colon.
                note(line, quoted(text_of_line) + ": a tone-set's name ends with a colon and a "
                                                  "blank: left out");
                continue;
            }
            // A first word that looks like a time is not taken as a name: "10:" goes on to
            // time_of, which refuses it.
            if (!name.empty() && !looks_like_time(w[0])) {
                if (w.size() == rest + 1 && w[rest] == "{") {
                    if (sets.contains(name) || blocks.contains(name)) {
                        note(line, "a second definition of " + std::string(name) + ": left out");
                        // No name can hold a newline, since lines are split at it, so this cannot
                        // clash with a real block.
                        open_block = "\n"; // read, and dropped
                    } else {
                        open_block = name;
                        // Makes the block even if it stays empty, so that its name is taken and a
                        // time line can find it.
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
                // An unclosed block has swallowed the rest of the text. With its name gone, a time
                // line that uses it is noted as naming nothing known.
                blocks.erase(open_block);
            }
        }
        blocks.erase("\n");
    }

    // The file's time line that the entries being read come from.
    struct use {
        // Passed on unchanged through all levels of nesting, so an entry out of a block carries
        // the line that used the outermost one.
        int line;
        const std::string& text;
    };

    // The fades, the name and "->" of a time line (after its time) at at_s:
    // a tone-set's entry, or the lines of a block, each at its own time. A
    // line of a block is noted where the block holds it.
    void take_time_line(const std::vector<std::string_view>& words, double at_s, int line,
                        const std::string& text, const use& from, int depth, schedule& plan) {
        // The loops over blocks further out are still running when the limit is met; this lets
        // them finish without adding entries or notes.
        if (too_many) {
            return;
        }
        // Lines that name a block count as well, which bounds the work and not just the entries:
        // six blocks of ten lines, each line naming the next block, would come to a million.
        if (++time_lines_taken > MOST_TIME_LINES) {
            note(line, "more than " + std::to_string(MOST_TIME_LINES) +
                           " time lines: from here on they are left out");
            too_many = true;
            return;
        }
        entry e;
        e.at_s = at_s;
        e.line = from.line;
        std::size_t i = 0;
        // Both characters must fit their place, or the word is taken as the name and e keeps its
        // own fades.
        if (i < words.size() && words[i].size() == 2 &&
            std::string_view("<-=").find(words[i][0]) != std::string_view::npos &&
            std::string_view(">-=").find(words[i][1]) != std::string_view::npos) {
            e.fade_in = words[i][0];
            e.fade_out = words[i][1];
            ++i;
        }
        if (i == words.size()) {
            note(line, quoted(text) + ": the tone-set is missing: left out");
            return;
        }
        const std::string_view name = words[i++];
        if (i < words.size() && words[i] == "->") {
            e.slides_on = true;
            ++i;
        }
        if (i < words.size()) {
            note(line,
                 quoted(text) + ": one word too many, from " + quoted(words[i]) + ": left out");
            return;
        }
        if (auto set = sets.find(name); set != sets.end()) {
            // make_schedule has tested this already for a line at depth 0; a block's lines are
            // tested here, as each is placed.
            if (depth > 0 && !plan.entries.empty() && at_s < plan.entries.back().at_s) {
                note(line, quoted(text) + " comes before the line before it: left out");
                return;
            }
            e.set = set->second.set;
            e.text = depth == 0 ? text
                                : from.text + " (" + text + ", line " + std::to_string(line) + ")";
            // Pushed together with the entry, so that silent.back() in make_schedule speaks of the
            // last one.
            silent.push_back(set->second.silent);
            plan.entries.push_back(std::move(e));
            return;
        }
        if (auto b = blocks.find(name); b != blocks.end()) {
            if (b->second.in_use) {
                note(line, quoted(text) + ": the block " + std::string(name) +
                               " is used within itself: left out");
            } else if (depth == MOST_NESTING) {
                note(line, quoted(text) + ": blocks nested more than " +
                               std::to_string(MOST_NESTING) + " deep: left out");
            } else {
                b->second.in_use = true;
                for (const block_line& l : b->second.lines) {
                    // Offsets add up: a block used at 600 s, whose line at +00:05 names a block
                    // with a line at +00:01, gives an entry at 600 + 300 + 60 = 960 s.
                    take_time_line(l.words, at_s + l.offset_s, l.line, l.text, from, depth + 1,
                                   plan);
                }
                // Cleared again, so that later lines can use the same block.
                b->second.in_use = false;
            }
            return;
        }
        note(line, quoted(text) + ": " + std::string(name) +
                       " is neither a tone-set nor a block: left out");
    }

    std::vector<bool> silent; // beside each entry: its tone-set holds no voice
    std::size_t time_lines_taken = 0;
    bool too_many = false;

    schedule make_schedule() {
        schedule plan;
        plan.fade_s = fade_s;
        // The first absolute time settles whether the file counts from NOW or by the clock; lines
        // of the other sort are then left out.
        enum { none, now, clock } origin = none;
        double origin_clock = 0;
        // Seconds into the session of the last NOW or clock time, from which relative lines count.
        double last_absolute = 0;
        double last_clock_s = 0; // the last clock time, as written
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
                    // The first clock time becomes second 0, and later ones are measured from it.
                    origin_clock = t.time.head_s;
                    if (!start_flag && !clock_noted) {
                        note(t.line, "clock times without -S: the session starts at the first");
                        clock_noted = true;
                    }
                }
                // After 23:50 as the first time, 00:10 gives 600 - 85800 = -85200; one day added
                // makes 1200 s, twenty minutes in.
                base = t.time.head_s - origin_clock;
                while (base < last_absolute) {
                    base += DAY_S;
                }
                // Past midnight, or out of order: the clock went round.
                const bool next_day = t.time.head_s < last_clock_s;
                // The comparison was made on the clock times as written, not on base: after 23:50
                // and 00:10, a 00:20 needs the added day too, but is not earlier than 00:10 and
                // gets no second note.
                last_clock_s = t.time.head_s;
                if (next_day) {
                    note(t.line, quoted(t.text) +
                                     " is earlier on the clock than the clock time before it: "
                                     "taken as the next day's, " +
                                     hms(base) + " into the session");
                }
            }
            if (t.time.head != line_time::relative) {
                // The + parts are not included: after NOW+00:05 a line +00:10 lies at 10 minutes,
                // not 15.
                last_absolute = base;
            }
            const double at = base + t.time.plus_s;
            // Entries may share a time but not go back. The last one may come out of a block, so a
            // line after it must not lie before the block's last entry.
            if (!plan.entries.empty() && at < plan.entries.back().at_s) {
                note(t.line, quoted(t.text) + " comes before the line before it: left out");
                continue;
            }
            take_time_line(t.words, at, t.line, t.text, {t.line, t.text}, 0, plan);
        }
        // Returned without an end; import_sbg tests for this. From here on front() and back() need
        // an entry.
        if (plan.entries.empty()) {
            return plan;
        }
        const entry& last = plan.entries.back();
        const double first_s = plan.entries.front().at_s;
        // The end is sought in this order: -E, -L, a last line that is silent, then how.length_s.
        // With a single entry -E is passed over, as the session would end where it starts.
        if (end_flag && plan.entries.size() > 1) {
            plan.end_s = last.at_s;
            note(end_flag_line,
                 "-E: the session ends at its last time line, " + hms(last.at_s - first_s));
            if (length_s) {
                note(length_line,
                     "-L " + hms(*length_s) + ": -E ends the session instead: left out");
            }
        } else if (length_s) {
            // Counted from the first entry, which need not lie at 0.
            plan.end_s = plan.entries.front().at_s + *length_s;
            note(length_line, "-L: the session lasts " + hms(*length_s));
            while (!plan.entries.empty() && plan.entries.back().at_s >= *plan.end_s &&
                   plan.entries.size() > 1) {
                note(plan.entries.back().line,
                     quoted(plan.entries.back().text) + " is past the end (-L): left out");
                // last may refer to the entry removed here, so it must not be used after this in
                // the branch.
                plan.entries.pop_back();
            }
        } else if (silent.back() && plan.entries.size() > 1) {
            // The last line only turns everything off, so its time is the end.
            plan.end_s = last.at_s;
        } else if (last.at_s - first_s < how.length_s) {
            // The tone generators play the last tone-set until they are
            // stopped: here, until the session has lasted its length.
            plan.end_s = first_s + how.length_s;
            // With a first entry at 0, the last at 1800 s and a length of 3600 s, the last
            // tone-set gets the remaining 1800 s.
            note(last.line, "the schedule has no end (no -L, no last line that turns it off): "
                            "the last tone-set plays on to " +
                                hms(how.length_s) +
                                (how.length_given ? " (--length)"
                                                  : ", the length of a session without an end"));
        } else {
            // The last entry already lies at or past the length, so the end falls on it and it
            // gets no time of its own.
            plan.end_s = last.at_s;
            note(last.line,
                 "the schedule has no end (no -L, no last line that turns it off): "
                 "the session ends here, at " +
                     hms(last.at_s - first_s) + ", past the length of " + hms(how.length_s) +
                     (how.length_given ? " (--length)" : " of a session without an end"));
        }
        return plan;
    }
};

} // namespace

// The unnamed namespace hides hms and number from other files; these two functions make them
// reachable.
std::string hms_of(double seconds) { return hms(seconds); }
std::string number_text(float value) { return number(value); }

import_result import_sbg(std::string_view text, const reading& how) {
    reader r;
    r.how = how;
    r.read_lines(text);
    schedule plan = r.make_schedule();
    if (plan.entries.empty()) {
        r.note(0, "no time line names a tone-set: there is no schedule");
    } else {
        // make_timeline adds its own notes to r.notes, so they can be sorted only after it.
        r.out.plan = make_timeline(plan, r.notes);
        if (r.out.plan.seconds() <= 0) {
            r.note(0, "the schedule lasts no time");
        } else if (std::none_of(r.out.plan.segments.begin(), r.out.plan.segments.end(),
                                [](const segment& s) { return s.kind != segment_kind::off; })) {
            r.note(0, "no beat to flash at: no tone-set of the schedule has a beat");
        }
    }
    // Asked of the segments and not of the notes. An empty plan gives false, as any_of does over
    // nothing.
    r.out.usable = std::any_of(r.out.plan.segments.begin(), r.out.plan.segments.end(),
                               [](const segment& s) { return s.kind != segment_kind::off; });
    r.out.notes = r.notes.in_line_order();
    // A plain return would copy, since out is a member and not itself a local variable; the move
    // hands over plan and notes.
    return std::move(r.out);
}

void note_list::add(int line, std::string what) {
    // Line and words together make a note the same; a repeat only raises its count.
    if (auto known = index_.find({line, what}); known != index_.end()) {
        ++notes_[known->second].times;
        return;
    }
    notes_.push_back({line, std::move(what), 1});
    // what has been moved from by now, so the key takes its text from the stored note.
    index_.emplace(key{line, notes_.back().what}, notes_.size() - 1);
}

std::vector<note> note_list::in_line_order() const {
    std::vector<note> sorted(notes_.begin(), notes_.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const note& a, const note& b) { return a.line < b.line; });
    return sorted;
}

std::string report_lines(std::string_view name, const std::vector<note>& notes) {
    std::string text;
    // Counts notes, not how often each was said: of 130 notes 100 are listed and the last line
    // says "... and 30 more".
    const std::size_t listed = std::min(notes.size(), NOTES_LISTED);
    for (std::size_t i = 0; i < listed; ++i) {
        const note& n = notes[i];
        text.append(name);
        if (n.line > 0) {
            text.append(":").append(std::to_string(n.line));
        }
        text.append(": ").append(n.what);
        if (n.times > 1) {
            text.append(" (").append(std::to_string(n.times)).append(" times)");
        }
        text.append("\n");
    }
    if (notes.size() > listed) {
        text += "... and " + std::to_string(notes.size() - listed) + " more\n";
    }
    return text;
}

} // namespace sbg
