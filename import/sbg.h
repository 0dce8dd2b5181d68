// Importing .sbg sessions (the text files of the binaural tone generators):
// the file is read into a timeline of segments, each a hold or a slide of a
// beat, a carrier, an amplitude and a noise, or a stretch without a beat; the
// timeline is then written as a session file. What the file holds that a light
// session cannot carry is noted, with its line, in a report.
//
// The file's grammar:
//   # comment, ## comment         anywhere, to the end of the line
//   -SE, -L hh:mm[:ss], -F MS     option lines, before everything else
//   NAME: VOICE...                a tone-set
//   NAME: {                       a block of time lines, relative to where it
//     +hh:mm[:ss] NAME            is used, closed by a line "}"
//   }
//   TIME [FADES] NAME [->]        a time line
// VOICE: C+B/A or C-B/A (binaural: carrier C Hz, beat B Hz, amplitude A of
// 100), C@P/A (isochronic pulses at P Hz), C/A (a tone without a beat; two of
// them a beat apart beat monaurally), pink/A, white/A, brown/A (noise), -
// (nothing). Numbers are digits with a point anywhere or none (.5, 10.,
// 7.25). A block's time lines may name blocks too. TIME: NOW or hh:mm[:ss],
// then any number of +hh:mm[:ss]; or only those, counted from the last
// absolute time. FADES: two characters, how the tone-set comes in (<, -, =)
// and goes out (>, -, =); "=" on both sides of a change is a slide. "->"
// slides through the whole period into the next tone-set.
#pragma once

#include <cstddef>

#include <string>
#include <string_view>
#include <vector>

namespace sbg {

enum class segment_kind { hold, slide, off };
// A monaural beat (two plain tones a beat apart) sounds as a binaural one of
// the same two tones, one in each ear.
enum class tone_kind { binaural, isochronic, monaural };
enum class noise_kind { none, white, pink, brown };

// From start_s for seconds: the light and the sound of one stretch. A slide
// goes in a straight line from each *_from to its *_to; a hold keeps *_from.
struct segment {
    segment_kind kind = segment_kind::hold;
    double start_s = 0;
    double seconds = 0;
    tone_kind tone = tone_kind::binaural;
    float beat_from = 0, beat_to = 0;           // Hz: the light's frequency
    float carrier_from = 0, carrier_to = 0;     // Hz
    float amplitude_from = 0, amplitude_to = 0; // percent of full level
    noise_kind noise = noise_kind::none;
    float noise_level = 0; // percent
    int line = 0;          // the time line it comes from
    bool operator==(const segment&) const = default;
};

struct timeline {
    std::vector<segment> segments; // in order, each starting where the last ends
    double seconds() const {
        return segments.empty() ? 0 : segments.back().start_s + segments.back().seconds;
    }
};

// The light's frequency at t s: the beat of the segment that holds t, 0 where
// there is none (no beat, or past the end).
double light_hz_at(const timeline& plan, double t);

// One line of the report: what a line of the file became, or what of it was
// left out (line 0: the whole file); said once however many times it comes
// (a block used again and again says the same of its lines each time).
struct note {
    int line = 0;
    std::string what;
    std::size_t times = 1;
    bool operator==(const note&) const = default;
};

struct import_result {
    timeline plan;
    std::vector<note> notes;           // in the order of their lines
    std::vector<std::string> comments; // the "##" comments, as written
    bool usable = false;               // false: no schedule or no beat (the notes say why)
};

// How long a session lasts whose file sets no end (no -E, no -L, no last
// tone-set without voices): the tone generators play its last tone-set until
// they are stopped.
constexpr double DEFAULT_LENGTH_S = 60 * 60;

struct reading {
    double length_s = DEFAULT_LENGTH_S;
    bool length_given = false; // by --length, as the report says
};

// Reads the text of a .sbg file.
import_result import_sbg(std::string_view text, const reading& how = {});

// The report lists this many notes; of the rest it says how many there are.
constexpr std::size_t NOTES_LISTED = 100;

// The notes, one line each: "NAME:LINE: text" ("NAME: text" for line 0), with
// " (N times)" after a note said N times; past NOTES_LISTED notes, one line
// "... and N more".
std::string report_lines(std::string_view name, const std::vector<note>& notes);

struct writing {
    char style = 'S';                       // 'S' simultaneous, 'A' alternating
    bool exact = true;                      // timing exact, else classic
    std::string source = {};                // the file's name, for the heading comment
    std::vector<std::string> comments = {}; // the file's "##" comments, carried as comments
};

// The timeline as the text of a session file.
std::string session_text(const timeline& plan, const writing& how);

constexpr std::size_t LARGEST_SBG_FILE = 4 * 1024 * 1024;

// Reads the .sbg file at path into text: a regular file of at most
// LARGEST_SBG_FILE. False, with what is wrong in problem, when it cannot.
bool read_sbg_file(const char* path, std::string& text, std::string& problem);

// Whether a file's name calls for an import: it ends in .sbg (in any case).
bool is_sbg_name(std::string_view path);

// The .sbg file at path as the session it becomes, written as pulsarion-import
// writes it by default (a schedule without an end lasts DEFAULT_LENGTH_S),
// with its report (named as path names the file).
// False, with what is wrong in problem, when the file cannot be read or holds
// no usable schedule (the report then says why).
struct imported_file {
    std::string session; // the session file's text
    std::string report;  // report_lines of the import
};
bool import_sbg_file(const char* path, imported_file& out, std::string& problem);

} // namespace sbg
