// The small readers and writers of text that the rooms share: digits, whole
// numbers within a bound, plain decimals, quoting, UTF-8, and notes on
// standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Text that is decimal digits and nothing else (no sign, no blank), at least one.
bool all_digits(std::string_view text);

// Decimal digits and nothing else, read as a number no larger than max;
// nothing for any other text or a larger number (however many leading zeros).
std::optional<std::uint64_t> bounded_whole(std::string_view text, std::uint64_t max);

// Digits with an optional point and fraction ("10", "7.5"; no sign, no
// exponent, no bare point), as the nearest float; a value too small for a
// float reads as 0. Nothing for any other text.
std::optional<float> plain_decimal(std::string_view text);

// 'text', quoted as the user wrote it, for messages.
std::string quoted(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of text (shortest
// form, no surrogates, at most U+10FFFF), 0 when there is none; its code
// point in cp.
std::size_t utf8_sequence(std::string_view text, char32_t& cp);

// Text that is well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

// A time of ms milliseconds as a running clock shows it: M:SS, H:MM:SS from
// an hour on (the seconds truncated).
std::string elapsed_text(std::uint64_t ms);

// Writes text to standard error at once and whole: the programs' one way of
// saying what went wrong outside the console dialogue.
void write_error(std::string_view text);
