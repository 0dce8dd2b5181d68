// The terminal's screen, shared by the console's output and the status line
// that another thread rewrites (real_status_line.cpp).
#pragma once

#include <mutex>

// The screen for console output, with the status line cleared off it when
// one is shown. A wait must not wait for it: with may_wait false the lock is
// empty when the status line is being drawn, and the output waits for the
// next wait.
std::unique_lock<std::mutex> take_screen(bool may_wait);

// A signal ends the program: the status line, when one is shown, is cleared
// off the screen, so that the terminal is given back with its cursor at the
// start of a clean line. Only calls that are safe in a handler.
void clear_status_line_in_handler();
