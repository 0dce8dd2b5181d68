// Shared inside the real platform.
#pragma once

// Shows the console text written so far. Called before every wait and read.
void flush_console();

// Takes the terminal for the run (keys without echo, signals that put it
// back) and puts it back at exit.
void start_terminal();

// Lets the kernel wake a sleep at its deadline rather than batch it.
void lower_timer_slack();
