// The two rules by which typed text and zor.cfg lines become numbers.
#pragma once

#include <cstdint>
#include <string_view>

// The whole-number rule: leading white space (blank, tab, LF, VT, FF, CR), an optional sign, then
// decimal digits up to the first non-digit (0 when there are none); the low 16 bits of the number,
// read as signed, for numbers of any length.
std::int16_t whole_number(std::string_view text);

// The decimal real number rule: leading white space, an optional sign, digits
// with an optional point and fraction, an optional exponent; 0 when the text
// holds no number. Nothing else (no hexadecimal, no inf or nan), in any locale.
// The double nearest to the number; beyond the range of double, infinity of
// the number's sign, and below it 0.
double decimal_number(std::string_view text);
