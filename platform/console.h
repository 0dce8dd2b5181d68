// Console text of the system, in code page 437, shown as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of code page 437 text. Control codes below 0x20 stay as they are.
std::string cp437_to_utf8(std::string_view cp437);

// The code page 437 byte (0x80 to 0xFF) of a code point of its upper half; 0
// for any other code point.
char cp437_byte(char32_t cp);

// Prints code page 437 text on the console.
void print_text(std::string_view cp437);

// printf-style, in the C locale, then as print_text.
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
