// What a .sbg file's lines say, before it becomes a timeline: the tone-sets
// as the light and sound carry them, and the time lines in order.
#pragma once

#include "sbg.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sbg {

// A tone-set, as carried: its loudest beating voice (or the two plain tones
// that beat monaurally) and its loudest noise.
struct tone_set {
    bool beats = false;
    tone_kind tone = tone_kind::binaural;
    float beat = 0, carrier = 0, amplitude = 0;
    // Of the loudest beating voice, among the tone-set's voices; of a
    // monaural beat, its two tones' places, the first before the second.
    int position = 0, second_position = 0;
    noise_kind noise = noise_kind::none;
    float noise_level = 0;
};

// The notes of an import as they are found: a note said again only counts.
class note_list {
  public:
    void add(int line, std::string what);
    // The notes in the order of their lines (of one line, as found).
    std::vector<note> in_line_order() const;

  private:
    struct key {
        int line;
        std::string_view what;
        bool operator==(const key&) const = default;
    };
    struct key_hash {
        std::size_t operator()(const key& k) const {
            return std::hash<std::string_view>()(k.what) ^ static_cast<std::size_t>(k.line);
        }
    };
    std::deque<note> notes_; // a deque: the keys view its texts, which stay put
    std::unordered_map<key, std::size_t, key_hash> index_;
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
timeline make_timeline(const schedule& plan, note_list& notes);

} // namespace sbg

namespace sbg {

// H:MM:SS of a number of seconds, rounded to the second.
std::string hms_of(double seconds);
// The shortest plain decimal (no exponent) that reads back as value.
std::string number_text(float value);

} // namespace sbg
