// Shared inside the real platform.
#pragma once

// Shows the console text written so far. Called before every wait and read.
void flush_console();

// Takes the terminal for the run (keys without echo, signals that put it
// back) and puts it back at exit.
void start_terminal();

// Lets the kernel wake a sleep at its deadline rather than batch it.
void lower_timer_slack();

// The terminal a wait watches while it sleeps: its descriptor, or -1 when
// there is nothing to watch (input is not a terminal, has ended, or a key
// is already waiting).
int watched_input();

// Takes in what the watched terminal has; called when a wait sees input.
void take_watched_input();

// Tells the console whether the last wait watched the terminal to its end,
// so that the key test after it needs no look of its own.
void terminal_watched(bool watched);

// The user has typed: the next wait counts from the moment it begins.
void restart_wait_chain();
