// What the real clock has in effect while it flashes: the scheduling, the
// memory lock and the spin margin. The programs never need it; the bench
// reports it and switches the scheduling for its naive loop.
#pragma once

#include <cstdint>

// The slice asked of the normal scheduler where real-time scheduling is not allowed.
constexpr int SHORT_SLICE_US = 300;

enum class memory_lock { none, current, all }; // all: also what is mapped later

struct timing_setup {
    bool realtime = false; // SCHED_FIFO (or SCHED_RR, when set from outside)
    int priority = 0;
    bool short_slice = false; // the normal scheduling with a short slice
    memory_lock lock = memory_lock::none;
};

// The scheduling alone: real-time where allowed, the normal scheduling with
// a short slice where not; the normal scheduling with a short slice even
// where real-time is allowed; or the normal scheduling as it comes.
void raise_priority();
void normal_priority();
void lower_priority();

const timing_setup& timing_in_effect();

// What the waits since the last reset saw: the spin margins they used, and
// how often the machine held the program up, so that an edge came late
// whatever the wait did: a wait that got to its spin only after the deadline
// (its last sleep ended late), or a spin in which the clock jumped (the core
// was taken away).
struct wait_record {
    std::int64_t low_margin_ns = 0;
    std::int64_t high_margin_ns = 0;
    long waits = 0;
    long late_wakes = 0;
    long cut_spins = 0;
};
wait_record waits_seen();
void reset_waits_seen();
