// Code page 437, the console's character set, and UTF-8, the terminal's.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of code page 437 text. Control codes below 0x20 stay as they are.
std::string cp437_to_utf8(std::string_view cp437);

// The code page 437 byte (0x80 to 0xFF) of a code point of its upper half; 0
// for any other code point.
char cp437_byte(char32_t cp);
