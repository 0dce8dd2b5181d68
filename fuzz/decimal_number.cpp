// The decimal real number rule against a plain reading of it: the test finds
// the number's parts by the rule (white space, sign, digits, point, fraction,
// exponent) and has C's strtod, in the C locale, read them written out again.
#include "fuzz_check.h"
#include "numbers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// The number the rule reads from text, written as digits, a point, digits
// and an exponent; empty when text holds no number. Sets negative.
std::string number_part(const std::string& text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string whole;
    std::string fraction;
    while (i < text.size() && is_digit(text[i])) {
        whole += text[i++];
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            fraction += text[i++];
        }
    }
    if (whole.empty() && fraction.empty()) {
        return {};
    }
    std::string number = (whole.empty() ? "0" : whole) + "." + fraction + "0";
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            exponent += text[j++];
        }
        std::size_t digits = j;
        while (j < text.size() && is_digit(text[j])) {
            exponent += text[j++];
        }
        if (j > digits) {
            number += exponent;
        }
    }
    return number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double got = decimal_number(text);
    bool negative = false;
    const std::string number = number_part(text, negative);
    double expected = number.empty() ? 0.0 : std::strtod(number.c_str(), nullptr);
    if (negative) {
        expected = -expected;
    }
    FUZZ_CHECK(!std::isnan(got));
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(number.empty() || std::signbit(got) == std::signbit(expected));
    return 0;
}
