// The whole-number rule against a plain reading of it: C's strtoll, in the
// C locale and base 10, reads exactly white space, a sign and digits; the
// rule keeps the low 16 bits of that number, read as signed.
#include "fuzz_check.h"
#include "numbers.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The low 16 bits, read as signed, of the number that the digits of text
// from start on make, negated when negative; for any number of digits.
std::int16_t low_bits_of_digits(const std::string& text, std::size_t start, bool negative) {
    long value = 0;
    for (std::size_t i = start; i < text.size() && is_digit(text[i]); ++i) {
        value = (value * 10 + (text[i] - '0')) % 65536;
    }
    if (negative) {
        value = (65536 - value) % 65536;
    }
    return static_cast<std::int16_t>(value >= 32768 ? value - 65536 : value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int16_t got = whole_number(text);

    // strtoll stops at a NUL, as the rule does (a NUL is neither space nor digit).
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    if (errno != ERANGE) {
        const auto low = static_cast<std::uint16_t>(static_cast<unsigned long long>(number));
        FUZZ_CHECK(got == static_cast<std::int16_t>(low));
    } else {
        // Beyond 64 bits: the digits strtoll took, counted modulo 2^16.
        std::size_t first = static_cast<std::size_t>(end - begin);
        while (first > 0 && is_digit(text[first - 1])) {
            --first;
        }
        const bool negative = first > 0 && text[first - 1] == '-';
        FUZZ_CHECK(got == low_bits_of_digits(text, first, negative));
    }

    // Whatever follows the digits is ignored.
    if (end != begin) {
        FUZZ_CHECK(whole_number(text.substr(0, static_cast<std::size_t>(end - begin))) == got);
    } else {
        FUZZ_CHECK(got == 0);
    }
    return 0;
}
