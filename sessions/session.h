// Sessions: a list of strobe runs and frequency slips with a heading and an
// Esc rule, built into the player or read from a session file.
#pragma once

#include <span>
#include <string_view>

enum class step_kind { slip, strobe };

// A slip from one frequency to another, or a strobe run at `from` alone.
struct session_step {
    step_kind kind;
    float from;
    float to; // a slip's end; unused by a strobe run
    float seconds;
    char style; // 'S' simultaneous, 'A' alternating
    bool operator==(const session_step&) const = default;
};

struct session_program {
    std::string_view heading; // code page 437, printed before the first step; may be empty
    bool stops_on_abort;      // Esc ends the whole session, not only the step
    std::span<const session_step> steps;
};

constexpr float SESSION_MIN_HZ = 0.1f;
// The fastest the light flashes, in a session or by hand: above it a
// half-period would be under a millisecond.
constexpr float MAX_FLASH_HZ = 500;
constexpr float SESSION_MAX_SECONDS = 24 * 60 * 60;
