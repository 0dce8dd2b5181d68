// Console text of the system, in code page 437 (cp437.h), shown as UTF-8.
#pragma once

#include <string>
#include <string_view>

// Prints code page 437 text on the console.
void print_text(std::string_view cp437);

// printf-style, in the C locale, then as print_text.
[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
