// How the sound output keeps the generator's clock on the device's: the
// device's delay tells when a sample written now is heard, and the time of the
// generator's next sample follows it, eased in unless it is far off.
#pragma once

#include <cmath>

namespace sound {

constexpr long double RETIME_JUMP_NS = 5e6L;    // beyond this the output's time is taken as is
constexpr long double RETIME_SHARE = 1 / 16.0L; // smaller differences are eased in
// A device holding fewer frames than this (just started, or consuming at
// once) says nothing of when a sample is heard: the generator keeps its own count.
constexpr long RETIME_MIN_HELD_FRAMES = 240;

// The time the generator's next sample takes: expected_ns is its own count,
// heard_ns when the device says a sample written now is heard, held_frames
// what the device holds. Until the output is timed, heard_ns is taken as is.
inline long double retimed_next_ns(bool timed, long double expected_ns, long double heard_ns,
                                   long held_frames) {
    if (!timed) {
        return heard_ns;
    }
    if (held_frames < RETIME_MIN_HELD_FRAMES) {
        return expected_ns;
    }
    if (std::fabs(heard_ns - expected_ns) > RETIME_JUMP_NS) {
        return heard_ns;
    }
    return expected_ns + (heard_ns - expected_ns) * RETIME_SHARE;
}

} // namespace sound
