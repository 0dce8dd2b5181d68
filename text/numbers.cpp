/*
 * Turns typed text into numbers without ever reporting an error: text that holds no number gives
 * 0, and whatever follows the number is ignored. Both readers start with number_start, which steps
 * over white space and a sign, and both apply the sign themselves at the end. The whole-number
 * reader does its own modular arithmetic, while the decimal reader only marks out the number's
 * extent and leaves the conversion to std::from_chars.
 */
#include "numbers.h"

#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// A fixed list instead of std::isspace, whose answer depends on the C locale and which is
// undefined for negative char values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the digits of a number written as text begin: after leading white
// space and an optional sign, which sets negative.
std::size_t number_start(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

std::int16_t whole_number(std::string_view text) {
    bool negative = false;
    std::size_t i = number_start(text, negative);
    std::uint16_t value = 0; // arithmetic modulo 2^16 keeps exactly the low 16 bits
    for (; i < text.size() && is_digit(text[i]); ++i) {
        // The product is unsigned int, so it can't overflow before the cast: 65537 arrives as 6553
        // * 10 + 7 and is cut to 1.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    }
    if (negative) {
        value = static_cast<std::uint16_t>(0u - value);
    }
    return static_cast<std::int16_t>(value);
}

double decimal_number(std::string_view text) {
    bool negative = false;
    std::size_t i = number_start(text, negative);
    const std::size_t start = i;
    // Where the first significant digit stands, as a power of ten.
    long long magnitude = 0;
    bool significant = false;
    bool any_digit = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        any_digit = true;
        significant = significant || text[i] != '0';
        magnitude += significant ? 1 : 0;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            any_digit = true;
            if (!significant) {
                --magnitude;
                significant = text[i] != '0';
            }
        }
    }
    // "inf" and "nan" end here for want of a digit; std::from_chars would accept them.
    if (!any_digit) {
        return 0;
    }
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool exponent_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exponent_negative = text[j] == '-';
            ++j;
        }
        long long exponent = 0;
        std::size_t digits = j;
        for (; j < text.size() && is_digit(text[j]); ++j) {
            // The cap keeps a long exponent from overflowing. It affects magnitude alone, as
            // from_chars reads the exponent from the text itself.
            exponent = std::min(exponent * 10 + (text[j] - '0'), 1'000'000'000LL);
        }
        if (j > digits) { // an "e" without digits is not part of the number
            end = j;
            magnitude += exponent_negative ? -exponent : exponent;
        }
    }
    double value = 0;
    auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, value);
    (void)stop;
    if (error == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error and leaves value alone, so
        // magnitude tells them apart: 1e400 gives 1 + 400 = 401, hence infinity, and 1e-400 gives
        // 1 - 400 = -399, hence 0.
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}
