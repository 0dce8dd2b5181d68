/*
 * Turns the text of a session file into steps, or into a list of errors with their lines.
 * parser::feed joins pieces of text into lines, take_line checks a line's bytes and cuts its
 * comment, and statement finds the first word in STATEMENTS and calls that row's reader. Readers
 * of settings change the parser's state, and readers of steps copy that state into the step
 * through add_step, so a setting acts only on the steps after it. finish has to come last: it
 * takes a final line that has no LF, and drops the steps if there was an error.
 */
#include "session_file.h"

#include "cp437.h"
#include "text.h"
#include "text_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr std::string_view BLANKS = " \t";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Only A to Z change, whatever the locale, so the bytes of a UTF-8 character such as the degree
// sign are compared as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_in_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// UTF-8 text (already checked) in code page 437; the first character that has
// no form there in missing.
bool to_cp437(std::string_view utf8, std::string& out, char32_t& missing) {
    out.clear();
    char32_t cp = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        // Relies on the text having passed is_utf8 in take_line: a length of 0 would leave i in
        // place and the loop would not end.
        i += utf8_sequence(utf8.substr(i), cp);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const char byte = cp437_byte(cp);
        // 0 means that the code page lacks the character. It can't be a real U+0000, as characters
        // below 0x80 were copied above.
        if (byte == 0) {
            missing = cp;
            return false;
        }
        out += byte;
    }
    return true;
}

// The words are views into text and last only as long as the line does, which is why add_step
// copies them. Several blanks count as one: " strobe  10 5 A" gives four words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = text.find_first_not_of(BLANKS);
    while (at != std::string_view::npos) {
        std::size_t end = text.find_first_of(BLANKS, at);
        // After the last word end is npos: substr then takes the rest of the text, and at becomes
        // npos and ends the loop.
        words.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(BLANKS, end);
    }
    return words;
}

std::string_view trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(BLANKS);
    // Blanks alone, or no text, give an empty view here, since substr would throw on npos.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// Two digits, 00 to 59.
std::optional<int> sexagesimal(std::string_view text) {
    // The size is tested first, so that both characters exist when they are looked at. 07 gives 7;
    // 7 and 60 give nothing.
    if (text.size() != 2 || !is_digit(text[0]) || !is_digit(text[1]) || text[0] > '5') {
        return std::nullopt;
    }
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Whole digits, at most nine, kept small enough to add up.
std::optional<long> whole(std::string_view text) {
    // Goes by the number of characters, so ten digits are refused even when the first are zeros.
    if (text.size() > 9) {
        return std::nullopt;
    }
    const auto value = bounded_whole(text, 999'999'999);
    return value ? std::optional<long>(static_cast<long>(*value)) : std::nullopt;
}

} // namespace

// Reads seconds, M:SS or H:MM:SS: 1:30 gives 60 + 30 = 90 and 1:02:03 gives 3600 + 120 + 3 = 3723.
// The first field may pass 59 (90:00 is 5400 seconds), the later ones may not. Whether the length
// is one a step can have is for parser::duration to check.
std::optional<float> duration_seconds(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        // Only the form without a colon may end in s: in 1:30s the last field has three characters
        // and fails.
        if (text.ends_with('s')) {
            text.remove_suffix(1);
        }
        return plain_decimal(text);
    }
    std::size_t second_colon = text.find(':', colon + 1);
    auto lead = whole(text.substr(0, colon));
    if (second_colon == std::string_view::npos) { // M:SS
        auto ss = sexagesimal(text.substr(colon + 1));
        if (!lead || !ss) {
            return std::nullopt;
        }
        return static_cast<float>(*lead * 60 + *ss);
    }
    auto mm = sexagesimal(text.substr(colon + 1, second_colon - colon - 1));
    auto ss = sexagesimal(text.substr(second_colon + 1));
    if (!lead || !mm || !ss) { // H:MM:SS; a third colon fails ss
        return std::nullopt;
    }
    return static_cast<float>(*lead * 3600 + *mm * 60 + *ss);
}

namespace {

struct parser {
    session_file out;
    int line = 0;
    // This and the next two hold the line of the first such statement, or 0 while there was none,
    // which works as lines count from 1.
    int title_line = 0;
    int esc_line = 0;
    int timing_line = 0;
    // The light's shape from here on, for the steps that follow.
    float duty = DEFAULT_DUTY_PERCENT;
    float pwm_hz = DEFAULT_PWM_HZ;
    // Tells a file that asks for the default rate from one that has no pwm statement.
    bool pwm_set = false;
    wave_shape wave = wave_shape::square;
    float phase = 0;
    // Set by a brightness statement and cleared by the next step, so that one step carries the
    // change; the value itself stays for the steps after it.
    bool brightness_set = false;
    float brightness = FULL_BRIGHTNESS_PERCENT;
    float brightness_over = 0;
    sound_change sound{}; // the sound statements since the last step
    bool stopped = false; // the rest of the file is not read
    std::string partial;  // the line read so far, without its LF

    void error(std::string what) {
        // Errors beyond the limit are only counted, so a long file full of faults does not pile up
        // messages. The count is above 0 only once the list is full.
        if (out.errors.size() < SESSION_ERRORS_LISTED) {
            out.errors.push_back({line, std::move(what)});
        } else {
            ++out.more_errors;
        }
    }

    bool frequency(std::string_view word, const char* name, float& hz) {
        std::string_view number = word;
        // Longer than the unit, so that a bare "hz" keeps its letters and is reported as no
        // number, with the word as it was written.
        if (number.size() > 2 && equal_in_any_case(number.substr(number.size() - 2), "hz")) {
            number.remove_suffix(2);
        }
        auto value = plain_decimal(number);
        if (!value) {
            error(std::string(name) + " " + quoted(word) + " is not a number of hertz (" +
                  std::string(FREQUENCY_FORMS) + ")");
            return false;
        }
        // Asked as "not within", so that a NaN, for which both comparisons are false, would be
        // refused too.
        if (!(*value >= SESSION_MIN_HZ && *value <= MAX_FLASH_HZ)) {
            error(std::string(name) + " " + quoted(word) + " is out of range: 0.1 to 500 Hz");
            return false;
        }
        hz = *value;
        return true;
    }

    // A number from lowest to highest, written with an optional unit (any case).
    bool number(std::string_view word, const char* name, std::string_view unit, float lowest,
                float highest, float& value) {
        // value is written only when the whole word is good, so a setting passed straight in, as
        // by read_duty, keeps what it had after an error.
        std::string_view digits = word;
        if (digits.size() > unit.size() &&
            equal_in_any_case(digits.substr(digits.size() - unit.size()), unit)) {
            digits.remove_suffix(unit.size());
        }
        auto read = plain_decimal(digits);
        // Both messages below use this text. A unit other than % and hz is shown as degrees, so a
        // new unit needs its own case here.
        const std::string range = plain_number(lowest) + " to " + plain_number(highest) +
                                  (unit == "%"    ? " %"
                                   : unit == "hz" ? " Hz"
                                                  : " degrees");
        if (!read) {
            error(std::string(name) + " " + quoted(word) + " is not a number (" + range + ")");
            return false;
        }
        if (!(*read >= lowest && *read <= highest)) {
            error(std::string(name) + " " + quoted(word) + " is out of range: " + range);
            return false;
        }
        value = *read;
        return true;
    }

    static std::string plain_number(float value) {
        char text[32];
        // %g writes 99 and not 99.000000, but changes to an exponent from a million on.
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        return text;
    }

    // The step, with the light's shape the statements before it set.
    // A step as its statement gives it, with the light's settings in force and
    // where it was written.
    void add_step(session_step step, const std::vector<std::string_view>& words) {
        // Joined by single blanks from the words, so the statement kept for the chart has neither
        // its comment nor its spacing: "strobe  10 5 A # go" is kept as "strobe 10 5 A".
        std::string statement;
        for (std::string_view word : words) {
            statement.append(statement.empty() ? "" : " ").append(word);
        }
        // One source for each step, added in the same call, so that a step's index also finds its
        // line and statement.
        out.sources.push_back({line, std::move(statement)});
        step.duty = duty;
        step.pwm_hz = pwm_hz;
        step.pwm_set = pwm_set;
        step.wave = wave;
        step.phase = phase;
        step.brightness_set = brightness_set;
        step.brightness = brightness;
        step.brightness_over = brightness_over;
        brightness_set = false;
        if (sound.any()) {
            out.sound_changes.push_back(sound);
            // Taken after the push, so the number counts from 1: the file's first change is 1, and
            // its index is one less.
            step.sound = static_cast<std::uint32_t>(out.sound_changes.size());
            // Emptied, so that the next step carries only the sound statements that come after
            // this one.
            sound = {};
        }
        out.steps.push_back(step);
    }

    bool duration(std::string_view word, float& seconds) {
        auto value = duration_seconds(word);
        if (!value) {
            error("duration " + quoted(word) + " is not a duration (" +
                  std::string(DURATION_FORMS) + ")");
            return false;
        }
        // duration_seconds lets a length of 0 through, so it is refused here. The upper limit
        // itself passes: 24:00:00 is 86400 seconds and good, 24:00:01 is not.
        if (!(*value > 0)) {
            error("duration " + quoted(word) + " is not more than 0");
            return false;
        }
        if (*value > SESSION_MAX_SECONDS) {
            error("duration " + quoted(word) + " is longer than 24 hours");
            return false;
        }
        seconds = *value;
        return true;
    }

    // The long and the short names are taken in any case, and the step gets one of the two
    // capitals.
    bool style(std::string_view word, char& style) {
        if (equal_in_any_case(word, "alternating") || equal_in_any_case(word, "a")) {
            style = 'A';
            return true;
        }
        if (equal_in_any_case(word, "simultaneous") || equal_in_any_case(word, "s")) {
            style = 'S';
            return true;
        }
        error("style " + quoted(word) + " is none of alternating, simultaneous, A and S");
        return false;
    }

    bool word_count(const std::vector<std::string_view>& words, std::size_t wanted,
                    const char* form) {
        // wanted includes the statement's own word: strobe 10 5 A has four. After a true result a
        // reader may use w[1] to w[wanted - 1] without a test of its own.
        if (words.size() < wanted) {
            error(std::string(form) + ": a word is missing");
            return false;
        }
        if (words.size() > wanted) {
            error(std::string(form) + ": one word too many, from " + quoted(words[wanted]));
            return false;
        }
        return true;
    }

    // The readers call this after their other checks, so a faulty statement does not count as the
    // first and a good one may still follow it.
    bool once(int& first_line, const char* statement) {
        if (first_line != 0) {
            error(std::string("a second ") + statement + " (the first is on line " +
                  std::to_string(first_line) + ")");
            return false;
        }
        first_line = line;
        return true;
    }

    // Takes the line and not its words, so that blanks within the title stay as they are. A title
    // can't hold a #, as take_line has cut the line there.
    void title(std::string_view statement) {
        // The rest of the line after the word "title".
        std::string_view text = trimmed(trimmed(statement).substr(5));
        if (text.empty()) {
            error("title TEXT: the text is missing");
            return;
        }
        std::string cp437;
        char32_t missing = 0;
        if (!to_cp437(text, cp437, missing)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(missing));
            error(std::string("the title's character ") + code +
                  " cannot be shown: the console has code page 437");
            return;
        }
        if (once(title_line, "title")) {
            // The title stays UTF-8, as session_report writes it; the heading holds the code
            // page's bytes with a line end on either side.
            out.title = text;
            out.heading = "\n" + cp437 + "\n";
        }
    }

    // Defined after STATEMENTS, which it searches; that table needs the readers, and they need the
    // whole parser.
    void statement(std::string_view text);

    // One line, without its LF.
    void take_line(std::string_view text) {
        // Counted before the checks, so that each error below carries this line's number.
        ++line;
        // Comes off before the checks, as it would count towards the length and then be refused as
        // a control character. A CR elsewhere in the statement is still refused.
        if (text.ends_with('\r')) {
            text.remove_suffix(1);
        }
        if (line == 1 && text.starts_with(BYTE_ORDER_MARK)) {
            text.remove_prefix(BYTE_ORDER_MARK.size());
        }
        // Measured without the CR and the byte order mark. This fault and the next end the
        // reading, while a control character costs only its own line.
        if (text.size() > SESSION_LINE_BYTES) {
            error("the line is longer than " + std::to_string(SESSION_LINE_BYTES) +
                  " bytes; the file is read no further");
            stopped = true;
            return;
        }
        // The comment is not cut yet, so it has to be UTF-8 as well.
        if (!is_utf8(text)) {
            error("not UTF-8 text; the file is read no further");
            stopped = true;
            return;
        }
        // Without a # find gives npos and the line stays whole. The cut comes before the next
        // check, so a comment may hold control characters.
        text = text.substr(0, text.find('#'));
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                char what[48];
                std::snprintf(what, sizeof what, "a control character (byte 0x%02X)", byte);
                error(what);
                return;
            }
        }
        statement(text);
    }

    // Takes the next piece of the text: each line at its LF, or at once when
    // it is already too long (so that endless lines stop at the limit).
    void feed(std::string_view piece) {
        // A piece may end anywhere, even within a character: what follows its last LF waits in
        // partial for the next call. Nothing more is taken once stopped is set.
        while (!piece.empty() && !stopped) {
            std::size_t end = piece.find('\n');
            partial.append(piece.substr(0, end));
            if (end == std::string_view::npos) {
                // A CR and a byte order mark may still come off the line.
                if (partial.size() > SESSION_LINE_BYTES + BYTE_ORDER_MARK.size() + 1) {
                    // Here partial is at least five bytes over the limit, and a CR and the mark
                    // take off four at most, so take_line finds it too long and sets stopped.
                    // Otherwise these bytes would be taken again as the start of the next line.
                    take_line(partial);
                }
                return;
            }
            take_line(partial);
            // Only now, as the views used by take_line and the readers point into partial.
            partial.clear();
            piece.remove_prefix(end + 1);
        }
    }

    // To be called once, after the last feed: it moves the result out of the parser.
    session_file finish() {
        if (!partial.empty() && !stopped) {
            take_line(partial);
        }
        // Only when nothing else is wrong: a file whose single strobe is faulty already has its
        // error.
        if (!stopped && out.steps.empty() && out.errors.empty()) {
            line = line == 0 ? 1 : line;
            error("no steps: a session needs at least one strobe or slip");
        }
        // One error anywhere is enough to drop the steps, so that no session is played with a step
        // left out. Sources and sound changes go with them, as they are found through the steps.
        if (!out.errors.empty()) {
            out.steps.clear();
            out.sources.clear();
            out.sound_changes.clear();
        }
        return std::move(out);
    }
};

using word_list = std::vector<std::string_view>;

void read_title(parser& p, const word_list&, std::string_view text) { p.title(text); }

void read_esc(parser& p, const word_list& w, std::string_view) {
    if (w[1] != "stop" && w[1] != "next") {
        p.error("esc " + quoted(w[1]) + ": esc is followed by stop or next");
        return;
    }
    if (p.once(p.esc_line, "esc")) {
        // stop and next are known to be the only words left here, so not stop means next.
        p.out.stops_on_abort = w[1] == "stop";
    }
}

void read_strobe(parser& p, const word_list& w, std::string_view) {
    // 'S' only fills the place until the style is read. The tests are joined by &&, so a line
    // reports its first faulty word and no more, and a faulty step is not added.
    session_step step{step_kind::strobe, 0, 0, 0, 'S'};
    if (p.frequency(w[1], "frequency", step.from) && p.duration(w[2], step.seconds) &&
        p.style(w[3], step.style)) {
        // Both ends are the same, so that code which reads to does not find a 0.
        step.to = step.from;
        p.add_step(step, w);
    }
}

void read_slip(parser& p, const word_list& w, std::string_view) {
    session_step step{step_kind::slip, 0, 0, 0, 'S'};
    // Each end is checked against the range but not against the other, so a slip may go up, go
    // down or stay.
    if (p.frequency(w[1], "from", step.from) && p.frequency(w[2], "to", step.to) &&
        p.duration(w[3], step.seconds) && p.style(w[4], step.style)) {
        p.add_step(step, w);
    }
}

void read_ramp(parser& p, const word_list& w, std::string_view) {
    // Takes the same words as a slip; only the kind tells the two apart.
    session_step step{step_kind::ramp, 0, 0, 0, 'S'};
    if (p.frequency(w[1], "from", step.from) && p.frequency(w[2], "to", step.to) &&
        p.duration(w[3], step.seconds) && p.style(w[4], step.style)) {
        p.add_step(step, w);
    }
}

void read_rest(parser& p, const word_list& w, std::string_view) {
    // A rest keeps 0 for both frequencies and 'S' for its style, so code that reads steps has to
    // look at the kind before it uses them.
    session_step step{step_kind::rest, 0, 0, 0, 'S'};
    if (p.duration(w[1], step.seconds)) {
        p.add_step(step, w);
    }
}

void read_timing(parser& p, const word_list& w, std::string_view) {
    if (w[1] != "exact" && w[1] != "classic") {
        p.error("timing " + quoted(w[1]) + ": timing is followed by exact or classic");
        return;
    }
    // The timing is one value for the whole file and is not copied into each step, so a change
    // after a step would act on that step too.
    if (!p.out.steps.empty()) {
        p.error("timing after a step: it comes before the first step");
        return;
    }
    if (p.once(p.timing_line, "timing")) {
        p.out.timing = w[1] == "exact" ? flash_timing::exact : flash_timing::classic;
    }
}

void read_duty(parser& p, const word_list& w, std::string_view) {
    p.number(w[1], "duty", "%", MIN_DUTY_PERCENT, MAX_DUTY_PERCENT, p.duty);
}

void read_pwm(parser& p, const word_list& w, std::string_view) {
    if (p.number(w[1], "pwm", "hz", MIN_PWM_HZ, MAX_PWM_HZ, p.pwm_hz)) {
        // Not set for a faulty word, which leaves the rate as it was too.
        p.pwm_set = true;
    }
}

void read_wave(parser& p, const word_list& w, std::string_view) {
    for (const wave_shape wave : {wave_shape::square, wave_shape::sine, wave_shape::triangle}) {
        // Compared with the names chart_json writes, so the file and the chart use the same words
        // for the waves.
        if (w[1] == wave_name(wave)) {
            p.wave = wave;
            return;
        }
    }
    p.error("wave " + quoted(w[1]) + ": wave is followed by square, sine or triangle");
}

// phase DEGREES: a number from 0 to 359, with an optional degree sign.
void read_phase(parser& p, const word_list& w, std::string_view) {
    p.number(w[1], "phase", "\xC2\xB0", 0, MAX_PHASE_DEGREES, p.phase);
}

// NAME VALUE, or NAME VALUE over DURATION: the value from lowest to highest
// with an optional unit, and the glide's time (0 without over).
bool value_over(parser& p, const word_list& w, const char* form, const char* name,
                std::string_view unit, float lowest, float highest, float& value, float& over) {
    // "brightness 40" has two words and "brightness 40 over 10" four. "brightness 40 over" has
    // three where four are asked for, and is reported as a missing word.
    const bool over_given = w.size() >= 3 && w[2] == "over";
    if (w.size() >= 3 && !over_given) {
        p.error(std::string(form) + ": " + quoted(w[2]) + " where over DURATION or nothing goes");
        return false;
    }
    if (!p.word_count(w, over_given ? 4 : 2, form)) {
        return false;
    }
    // 0 stands for no glide and can't be written in a file, as duration refuses it.
    over = 0;
    // value may already be written when the duration turns out faulty, so the callers pass
    // variables of their own and copy them only on true.
    return p.number(w[1], name, unit, lowest, highest, value) &&
           (w.size() < 4 || p.duration(w[3], over));
}

void read_brightness(parser& p, const word_list& w, std::string_view) {
    float percent = 0;
    float over = 0;
    if (value_over(p, w, "brightness PERCENT [over DURATION]", "brightness", "%",
                   MIN_BRIGHTNESS_PERCENT, FULL_BRIGHTNESS_PERCENT, percent, over)) {
        p.brightness_set = true;
        p.brightness = percent;
        p.brightness_over = over;
    }
}

void read_sound(parser& p, const word_list& w, std::string_view) {
    // The change the next step will carry. Of two sound statements before the same step the later
    // one holds.
    sound_change& sound = p.sound;
    if (w[1] == "binaural" || w[1] == "isochronic") {
        sound.tones = true;
        sound.kind = w[1] == "binaural" ? sound_kind::binaural : sound_kind::isochronic;
    } else if (w[1] == "off") {
        // Only the tones are switched: the kind and the noise stay as they are in this change.
        sound.tones = false;
    } else {
        p.error("sound " + quoted(w[1]) + ": sound is followed by binaural, isochronic or off");
        return;
    }
    // Reached only with a good word; it tells a change of the tones from one that sets only
    // carrier, volume or noise.
    sound.kind_set = true;
}

void read_carrier(parser& p, const word_list& w, std::string_view) {
    float hz = 0;
    float over = 0;
    if (value_over(p, w, "carrier HZ [over DURATION]", "carrier", "hz", MIN_SOUND_CARRIER_HZ,
                   MAX_SOUND_CARRIER_HZ, hz, over)) {
        p.sound.carrier_set = true;
        p.sound.carrier_hz = hz;
        p.sound.carrier_over_s = over;
    }
}

void read_volume(parser& p, const word_list& w, std::string_view) {
    float percent = 0;
    float over = 0;
    if (value_over(p, w, "volume PERCENT [over DURATION]", "volume", "%", 0, MAX_SOUND_PERCENT,
                   percent, over)) {
        // The flag goes with the value, so that a volume of 0, which is allowed, is told from no
        // volume statement.
        p.sound.volume_set = true;
        p.sound.volume_percent = percent;
        p.sound.volume_over_s = over;
    }
}

// noise white|pink|brown PERCENT, or noise off.
void read_noise(parser& p, const word_list& w, std::string_view) {
    constexpr const char* FORM = "noise white|pink|brown PERCENT or noise off";
    // Looked for first, as off takes no percent and has two words where the colours have three.
    // The size is tested because the line may be "noise" alone.
    if (w.size() >= 2 && w[1] == "off") {
        if (p.word_count(w, 2, FORM)) {
            p.sound.noise_set = true;
            p.sound.noise = noise_kind::off;
            p.sound.noise_percent = 0;
        }
        return;
    }
    if (!p.word_count(w, 3, FORM)) {
        return;
    }
    noise_kind kind = noise_kind::off;
    if (w[1] == "white") {
        kind = noise_kind::white;
    } else if (w[1] == "pink") {
        kind = noise_kind::pink;
    } else if (w[1] == "brown") {
        kind = noise_kind::brown;
    } else {
        p.error("noise " + quoted(w[1]) + ": noise is followed by white, pink, brown or off");
        return;
    }
    float percent = 0;
    // Kind and level are set together, so a faulty level leaves the earlier noise as it was.
    if (p.number(w[2], "noise", "%", 0, MAX_SOUND_PERCENT, percent)) {
        p.sound.noise_set = true;
        p.sound.noise = kind;
        p.sound.noise_percent = percent;
    }
}

// A statement: its word, how many words it has (0: the rest of the line is
// its text), the form its messages show, its reader, whether it shapes the
// light beyond what the classic statements can or is a sound statement, what
// it does and the words its second word may be (the editor's help).
struct statement_row {
    std::string_view word;
    // Counts the statement's own word. With 0 the reader has to check the words itself, as those
    // with an optional "over DURATION" do.
    std::size_t words;
    const char* form;
    // w has at least the statement's own word, and exactly words of them when that is not 0. text
    // is the line without its comment, and w points into it.
    void (*read)(parser& p, const word_list& w, std::string_view text);
    bool shapes;
    bool sounds; // a sound statement: the session plays sound
    const char* help;
    const char* choices;
};

// clang-format off
constexpr statement_row STATEMENTS[] = {
    // word     words  form                            reader            shapes sounds
    {"title",   0,     "title TEXT",                   read_title,       false, false,
     "The session's heading, shown before its first step: the rest of the line, in characters "
     "the console's code page 437 has. Once.", ""},
    {"esc",     2,     "esc stop or esc next",         read_esc,         false, false,
     "What Esc does: stop ends the session (the default), next ends the step and goes on with "
     "the next one. Once.", "stop next"},
    {"strobe",  4,     "strobe FREQ DURATION STYLE",   read_strobe,      false, false,
     "A strobe run: FREQ (0.1 to 500 Hz) for DURATION, STYLE alternating (one eye, then the "
     "other) or simultaneous (both eyes together), A or S for short.", ""},
    {"slip",    5,     "slip FROM TO DURATION STYLE",  read_slip,        false, false,
     "A frequency slip from FROM to TO in steps of 0.1 Hz, each step an equal share of "
     "DURATION.", ""},
    {"ramp",    5,     "ramp FROM TO DURATION STYLE",  read_ramp,        true,  false,
     "A glide from FROM to TO over DURATION: each cycle flashes at the frequency the straight "
     "line has at its start. One heading for the whole ramp.", ""},
    {"rest",    2,     "rest DURATION",                read_rest,        true,  false,
     "The light dark for DURATION; the sound fades out and in around it. Esc acts on it as on "
     "a step.", ""},
    {"timing",  2,     "timing exact or timing classic", read_timing,    true,  false,
     "How half-periods are timed: classic in whole milliseconds (the default, 40 Hz flashes at "
     "41.67 Hz), exact to the microsecond. Once, before the first step.", "exact classic"},
    {"duty",    2,     "duty PERCENT",                 read_duty,        true,  false,
     "The share of each cycle an eye is lit, 1 to 99 % (default 50), for the steps after it.",
     ""},
    {"brightness", 0,  "brightness PERCENT [over DURATION]", read_brightness, true, false,
     "The light's brightness by PWM, 1 to 100 % (default 100), from the next step on; with "
     "over DURATION it glides there over that much session time, across steps.", ""},
    {"pwm",     2,     "pwm HZ",                       read_pwm,         true,  false,
     "The PWM rate below full brightness, 100 to 10 000 Hz (default 1000).", ""},
    {"wave",    2,     "wave square, sine or triangle", read_wave,       true,  false,
     "The luminance through each cycle, from the next step on: square lit and dark (the "
     "default), sine rising and falling as (1 - cos) / 2, triangle in straight lines. The peak "
     "is the brightness; duty shapes a square wave only.", "square sine triangle"},
    {"phase",   2,     "phase DEGREES",                read_phase,       true,  false,
     "The right eye's lag behind the left, 0 to 359 degrees (default 0), beyond its style's "
     "(alternating is 180 already), from the next step on.", ""},
    {"sound",   2,     "sound binaural, isochronic or off", read_sound,  false, true,
     "The sound from the next step on: binaural beats (one tone in each ear, apart by the "
     "flash frequency), isochronic pulses (the tone while an eye is lit), or off (the tones "
     "silent, the noise goes on). A file with a sound statement plays sound.",
     "binaural isochronic off"},
    {"carrier", 0,     "carrier HZ [over DURATION]",   read_carrier,     false, true,
     "The tones' pitch, 50 to 1000 Hz (default 200), from the next step on; with over "
     "DURATION it glides there.", ""},
    {"volume",  0,     "volume PERCENT [over DURATION]", read_volume,    false, true,
     "The tones' level, 0 to 100 % (default 30), from the next step on; with over DURATION it "
     "glides there.", ""},
    {"noise",   0,     "noise white|pink|brown PERCENT or noise off", read_noise, false, true,
     "A white, pink or brown noise under the tones at PERCENT of full level, from the next step "
     "on; noise off ends it.", "white pink brown off"},
};
// clang-format on

// "title, esc, strobe, slip, ...".
std::string statement_words() {
    std::string text;
    for (std::size_t i = 0; i < std::size(STATEMENTS); ++i) {
        // Nothing before the first word, "and" before the last and a comma before the others.
        text += i == 0 ? "" : i + 1 == std::size(STATEMENTS) ? " and " : ", ";
        text += STATEMENTS[i].word;
    }
    return text;
}

void parser::statement(std::string_view text) {
    const word_list w = split_words(text);
    // An empty line, or one with only a comment, has no words and is passed over.
    if (w.empty()) {
        return;
    }
    for (const statement_row& row : STATEMENTS) {
        // Compared as written, so "Strobe" is unknown, although units and styles may be in any
        // case.
        if (w[0] == row.word) {
            // The count is checked before the reader runs, as the readers with a fixed form use
            // w[1] and the words after it without looking.
            if (row.words == 0 || word_count(w, row.words, row.form)) {
                row.read(*this, w, text);
            }
            // Set even when the words were faulty, as the steps of such a file are dropped in any
            // case. Once set, it stays for the file.
            out.shapes_light = out.shapes_light || row.shapes;
            out.sounds = out.sounds || row.sounds;
            return;
        }
    }
    error("unknown statement " + quoted(w[0]) + " (the statements are " + statement_words() +
          ", in lower case)");
}

} // namespace

std::span<const statement_help> session_statements() {
    // Built on the first call and kept until the program ends, so the span given out stays valid;
    // the language runs the initialiser once even when two threads arrive together.
    static const std::vector<statement_help> statements = [] {
        std::vector<statement_help> all;
        for (const statement_row& row : STATEMENTS) {
            all.push_back({row.word, row.form, row.help, row.choices, row.shapes, row.sounds});
        }
        return all;
    }();
    return statements;
}

session_file parse_session_text(std::string_view text) {
    parser p;
    // The whole text goes in as one piece. Files pass through the same parser in chunks, so the
    // same text gives the same errors either way.
    p.feed(text);
    return p.finish();
}

// Reads in chunks of 4096 bytes, so that only the current line and the result are kept, not the
// whole text. A file that can't be read is told of in errors, like a fault in its text, so a
// caller has one place to look.
session_file read_session_file(const char* path) {
    parser p;
    auto fail = [&](const char* doing, int error) {
        p.out.errors.insert(p.out.errors.begin(),
                            {0, std::string(doing) + ": " + std::strerror(error)});
        p.out.steps.clear();
        p.out.sources.clear();
        return std::move(p.out);
    };
    bool not_regular = false;
    std::FILE* file = open_regular(path, &not_regular);
    if (file == nullptr) {
        if (not_regular) {
            p.out.errors.insert(p.out.errors.begin(), {0, "not a regular file"});
            return std::move(p.out);
        }
        return fail("cannot open it", errno);
    }
    struct stat info {};
    // The size is asked before anything is read. If fstat fails the file is read all the same.
    if (fstat(fileno(file), &info) == 0 && info.st_size > SESSION_FILE_BYTES) {
        std::fclose(file);
        p.out.errors.insert(p.out.errors.begin(), {0, "larger than 16 MiB"});
        return std::move(p.out);
    }
    std::array<char, 4096> chunk;
    while (!p.stopped) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0) {
            // fread gives 0 both at the end of the file and on a failure, and only ferror tells
            // them apart.
            if (std::ferror(file)) {
                // Kept before fclose, which may change errno.
                int error = errno;
                std::fclose(file);
                return fail("cannot read it", error);
            }
            break;
        }
        p.feed({chunk.data(), got});
    }
    // Also reached when the parser stopped early; finish then adds nothing to the error that
    // stopped it, and drops the steps.
    std::fclose(file);
    return p.finish();
}

std::string error_lines(std::string_view name, std::span<const session_error> errors,
                        std::size_t more_errors) {
    std::string text;
    for (const session_error& e : errors) {
        text.append(name);
        if (e.line > 0) {
            text.append(":").append(std::to_string(e.line));
        }
        text.append(": ").append(e.what).append("\n");
    }
    // more_errors is the number of errors the parser counted but did not list, so the reader
    // learns that the list is not complete.
    if (more_errors > 0) {
        text += "... and " + std::to_string(more_errors) +
                (more_errors == 1 ? " more error\n" : " more errors\n");
    }
    return text;
}
