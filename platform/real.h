// How the real platform's rooms meet: what the start-up calls, and what a
// wait watches while it sleeps. The terminal and the clock each include this,
// never each other.
#pragma once

// The start-up (platform_start) calls these once, in this order.
void lower_timer_slack(); // the clock: a sleep wakes at its deadline, not batched
// The clock: SCHED_FIFO and locked memory, as far as the user's limits allow
// (root, an rtprio limit, a memlock limit); the normal scheduling and unlocked
// memory otherwise, without a word (timing.h tells what is in effect).
void start_realtime();
void start_terminal(); // the terminal: keys without echo, put back at exit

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
