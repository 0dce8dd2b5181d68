// How the output's clock is followed: taken as is until timed and after a
// jump, eased in otherwise, left alone while the device holds too little.
#include "retime.h"

#include <gtest/gtest.h>

namespace {

struct retime_case {
    const char* what;
    bool timed;
    long double expected_ns;
    long double heard_ns;
    long held_frames;
    long double next_ns;
};

constexpr long double MS = 1e6L;

// clang-format off
const retime_case CASES[] = {
    //  what                                   timed  expected     heard        held  next
    {"untimed: the device's time, held or not", false, 100 * MS,  130 * MS,     0,    130 * MS},
    {"untimed with a full device",              false, 100 * MS,  100.5L * MS,  1440, 100.5L * MS},
    {"timed, too little held: its own count",   true,  100 * MS,  130 * MS,     239,  100 * MS},
    {"timed, a small drift: a sixteenth of it", true,  100 * MS,  101.6L * MS,  240,  100.1L * MS},
    {"timed, early by a little: eased as well", true,  100 * MS,  98.4L * MS,   1440, 99.9L * MS},
    {"timed, at the jump exactly: eased",       true,  100 * MS,  105 * MS,     1440, 100.3125L * MS},
    {"timed, past the jump: taken as is",       true,  100 * MS,  105.001L * MS, 1440, 105.001L * MS},
    {"timed, far behind: taken as is",          true,  100 * MS,  20 * MS,      1440, 20 * MS},
    {"timed, on time: unchanged",               true,  100 * MS,  100 * MS,     1440, 100 * MS},
};
// clang-format on

TEST(Retime, FollowsTheOutputsClock) {
    for (const retime_case& c : CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(static_cast<double>(
                        sound::retimed_next_ns(c.timed, c.expected_ns, c.heard_ns, c.held_frames)),
                    static_cast<double>(c.next_ns), 1e-3);
    }
}

} // namespace
