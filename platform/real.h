// How the real platform's rooms meet: what the start-up calls, and what a
// wait watches while it sleeps. The terminal and the clock each include this,
// never each other.
#pragma once

#include <cstdint>

// The start-up (platform_start) calls these once, in this order.
void lower_timer_slack(); // the clock: a sleep wakes at its deadline, not batched
// The clock: SCHED_FIFO and locked memory, as far as the user's limits allow
// (root, an rtprio limit, a memlock limit), else real-time scheduling from
// RealtimeKit where it grants it; the normal scheduling and unlocked memory
// otherwise (timing.h tells what is in effect).
void start_realtime();
void start_terminal(); // the terminal: keys without echo, put back at exit
// The clock's note, on standard error, when it has no real-time scheduling
// (once; nothing said under SCHED_FIFO or SCHED_RR).
void note_missing_realtime();

// The monotonic clock in nanoseconds (the clock's), which the waits and the
// sound's output both keep time by.
std::int64_t now_ns();

// Under real-time scheduling the clock keeps the processors out of their
// idle states that are slow to leave (PM QoS, /dev/cpu_dma_latency, where the
// program may open it), so that a wait wakes at its deadline; a processor
// halted in a virtual machine can take a few hundred microseconds to wake.
// The request is made when the program is about to flash, once the user has
// answered, and by every wait (within the wait's time: asking takes a few
// hundred microseconds), and ends while the program waits for the user.
// Each costs nothing when already so.
void keep_processors_awake();
void let_processors_rest();

// What a wait does around its sleep, set by the terminal at its start. Until
// then a wait shows nothing and watches nothing.
struct wait_watcher {
    void (*show_output)();        // shows the console text written so far
    int (*watched_input)();       // the descriptor to watch while asleep, or -1
    void (*take_input)();         // takes in what the watched descriptor has
    void (*watched_to_end)(bool); // whether the last sleep watched it to its end
};
void watch_during_waits(const wait_watcher& watcher); // the clock

// The user has typed: the next wait counts from the moment it begins (the clock).
void restart_wait_chain();

// The light when the program stops or ends by a signal: what the terminal's
// handlers do to it, set by the start-up before the terminal starts. Each is
// safe in a signal handler. Until set, the handlers leave the light alone.
struct light_guard {
    void (*darken)();  // dark while the program is stopped; the last writes are kept
    void (*relight)(); // the last writes again, as the program goes on
    void (*release)(); // dark and given back for good: the program is ending
};
void guard_light(const light_guard& guard); // the terminal

// The devices' side of it (each safe in a signal handler). At a normal end
// (exit, a return from main) the devices go dark and are released by themselves.
void darken_devices();
void relight_devices();
void release_devices();

// A run starts: a device that was lost mid-run is opened again (the devices).
void reopen_lost_devices();
