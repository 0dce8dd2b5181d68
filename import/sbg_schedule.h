// What a .sbg file's lines say, before it becomes a timeline: the tone-sets
// as the light and sound carry them, and the time lines in order.
#pragma once

#include "sbg.h"

#include <optional>
#include <string>
#include <vector>

namespace sbg {

// A tone-set, as carried: its loudest beating voice and its loudest noise.
struct tone_set {
    bool beats = false;
    tone_kind tone = tone_kind::binaural;
    float beat = 0, carrier = 0, amplitude = 0;
    int position = 0; // of the loudest beating voice, among the tone-set's voices
    noise_kind noise = noise_kind::none;
    float noise_level = 0;
};

// A time line, its time counted from the session's start.
struct entry {
    double at_s = 0;
    tone_set set;
    char fade_in = '-', fade_out = '-';
    bool slides_on = false; // "->": slides through its whole period into the next
    int line = 0;
    std::string text; // the line as written, for the report
};

struct schedule {
    std::vector<entry> entries;  // in time order
    std::optional<double> end_s; // where the session ends, when the file says
    double fade_s = 60;          // how long a slide between two tone-sets takes
};

// The timeline of a schedule; notes what it clamps and where it ends.
timeline make_timeline(const schedule& plan, std::vector<note>& notes);

} // namespace sbg

namespace sbg {

// H:MM:SS of a number of seconds, rounded to the second.
std::string hms_of(double seconds);
// The shortest plain decimal (no exponent) that reads back as value.
std::string number_text(float value);

} // namespace sbg
