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
        // Beyond 64 bits: 10^16 is a multiple of 2^16, so only the last 16
        // digits strtoll took count.
        const auto digits_end = static_cast<std::size_t>(end - begin);
        std::size_t first = digits_end;
        while (first > 0 && is_digit(text[first - 1])) {
            --first;
        }
        const bool negative = first > 0 && text[first - 1] == '-';
        const long long tail = std::strtoll(text.c_str() + digits_end - 16, nullptr, 10);
        const auto low =
            static_cast<std::uint16_t>(static_cast<unsigned long long>(negative ? -tail : tail));
        FUZZ_CHECK(got == static_cast<std::int16_t>(low));
    }

    // Whatever follows the digits is ignored.
    if (end != begin) {
        FUZZ_CHECK(whole_number(text.substr(0, static_cast<std::size_t>(end - begin))) == got);
    } else {
        FUZZ_CHECK(got == 0);
    }
    return 0;
}
