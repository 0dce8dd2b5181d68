// Session files: the reader and checker of the text that holds a session.
//
// A session file is UTF-8 text, LF or CR LF line ends. Each line is blank, a
// comment (from '#' to the end of the line, on any line), or one statement:
//
//   title TEXT                      the heading, printed before the first step
//   esc stop | esc next             Esc ends the session (default) or the step
//   strobe FREQ DURATION STYLE      one strobe run
//   slip FROM TO DURATION STYLE     one frequency slip
//   ramp FROM TO DURATION STYLE     a glide, each cycle at the line's frequency
//   rest DURATION                   the light dark
//   timing exact | timing classic   half-periods to the microsecond or in whole
//                                   milliseconds (default); before the steps
//   duty PERCENT                    1 to 99 (default 50): each eye's lit share
//   brightness PERCENT [over DURATION]  1 to 100 (default 100), by PWM; over
//                                   glides to it over that much session time
//   pwm HZ                          100 to 10000 (default 1000): the PWM rate; on
//                                   a device that dims by itself the carrier too
//   wave square | sine | triangle   the luminance through each cycle (default square)
//   phase DEGREES                   0 to 359 (default 0): the right eye's lag
//                                   beyond its style's (A is 180 already)
//
//   sound binaural | isochronic | off   the sound's kind (off: no tones)
//   carrier HZ [over DURATION]      50 to 1000: the tone, gliding there with over
//   volume PERCENT [over DURATION]  0 to 100: the tones' level
//   noise white|pink|brown PERCENT, noise off   a noise under the tones
//
// duty, brightness, pwm, wave, phase and the sound statements apply to the
// steps after them; a file with any sound statement plays sound.
// FREQ, FROM, TO: 0.1 to 500, digits with an optional point and fraction, an
// optional "Hz". DURATION: seconds (90, 90s, 2.5), M:SS or H:MM:SS, more than 0
// and at most 24 hours. STYLE: alternating, simultaneous, A or S, in any case.
#pragma once

#include "session.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t SESSION_LINE_BYTES = 1000; // longer lines are refused
// A larger file is refused before it is read.
constexpr long long SESSION_FILE_BYTES = 16LL * 1024 * 1024;
// Errors kept, one line each; the rest are only counted.
constexpr std::size_t SESSION_ERRORS_LISTED = 100;

// One thing wrong with a file; line 0 when it concerns the whole file.
struct session_error {
    int line;
    std::string what;
};

// Where a step stands in its file: the line, and the statement's words
// joined by single spaces.
struct step_source {
    int line;
    std::string statement;
};

// A session file as read: the session, or what is wrong with it.
struct session_file {
    std::string title;   // as written (UTF-8); empty when there is none
    std::string heading; // "\n", the title in code page 437, "\n"; empty without a title
    bool stops_on_abort = true;
    flash_timing timing = flash_timing::classic;
    bool shapes_light = false; // timing, ramp, rest, duty, brightness, pwm, wave or phase is used
    bool sounds = false;       // sound, carrier, volume or noise is used: the session plays sound
    std::vector<session_step> steps;
    std::vector<step_source> sources; // one for each step
    // The errors found, up to SESSION_ERRORS_LISTED, and how many more there
    // were; the session only counts without any.
    std::vector<session_error> errors;
    std::size_t more_errors = 0;

    std::vector<sound_change> sound_changes; // as the steps name them

    session_program program() const {
        return {heading, stops_on_abort, steps, timing, sound_changes};
    }
};

// A statement of the session language, as the reader knows it: its word,
// its form as the reader's messages show it, what it does, and the words its
// second word may be (blank-separated; empty for a number or a text). The
// studio's editor offers and explains the statements from these.
struct statement_help {
    std::string_view word;
    std::string_view form;
    std::string_view help;
    std::string_view choices;
    bool shapes; // it shapes the light beyond the classic statements
    bool sounds; // a sound statement: a file with one plays sound
};
std::span<const statement_help> session_statements();

// What the parts of a statement may be, as the reader's messages say it.
constexpr std::string_view STYLE_WORDS = "alternating simultaneous A S";
constexpr std::string_view DURATION_FORMS = "seconds such as 90, 90s or 2.5, M:SS or H:MM:SS";
constexpr std::string_view FREQUENCY_FORMS = "such as 10, 7.5 or 7.5Hz";

// A DURATION as session files write it (seconds such as 90, 90s or 2.5, M:SS
// or H:MM:SS) in seconds; nothing for any other text. Its bounds are the
// reader's to check.
std::optional<float> duration_seconds(std::string_view text);

// Reads the text of a session file.
session_file parse_session_text(std::string_view text);

// Reads and checks the session file at path: a regular file of at most
// SESSION_FILE_BYTES; anything else is refused unread.
session_file read_session_file(const char* path);

// Every error, one line each: "NAME:LINE: what is wrong" ("NAME: ..." for the
// whole file); then, when more were found, "... and N more errors".
std::string error_lines(std::string_view name, std::span<const session_error> errors,
                        std::size_t more_errors = 0);
