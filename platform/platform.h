// The platform seam: the port, the console and the clock.
//
// Both programs call only these operations. Two implementations exist: the real
// one (terminal, monotonic clock, parallel port; library platform_real) and the
// simulated one (virtual clock, scripted console, recorded port; library
// platform_sim). Which one a program gets is decided when it is linked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Sets the platform up for the run (the terminal, the clock); called once,
// from main, before any other operation. What it sets is put back at exit.
void platform_start();

// Writes one byte to an I/O address.
void port_write(std::uint16_t port, std::uint8_t value);

// Writes console text that is already UTF-8. It is shown at once, before the
// next wait or read, also when it ends no line. Programs use print() instead.
void console_write(std::string_view utf8);

// Reads one line of console input, echoed as typed, without its line end.
// Returns false at end of input (no line at all), true for any line, empty too.
bool read_line(std::string& line);

// True when a key has been pressed and not yet read. Keys come from a
// terminal only: input that is not one holds lines, and no key.
bool key_waiting();

// Reads one key code, 0 to 255, without echo. A key without a character of its
// own (an arrow or function key) comes as two codes, 0 and then a scan code,
// one per call, so that only the Esc key gives 27. Gives 0 at end of input.
int read_key();

// Waits ms milliseconds (0 returns at once).
void sleep_ms(std::uint16_t ms);
