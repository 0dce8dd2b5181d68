// The shared readers: digits within a bound, plain decimals, UTF-8.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// A row for bounded_whole. The bound is inclusive, and nullopt means the text is refused, which is
// distinct from a valid 0.
struct whole_case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
};

// The widest bound, where checking after the arithmetic would be too late: 18446744073709551616
// would already have become 0 and passed.
constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();

// clang-format off
const whole_case WHOLE[] = {
    // text                     max         value
    {"0",                       0,          0},
    {"255",                     255,        255},
    {"256",                     255,        std::nullopt},
    {"000017",                  65535,      17},           // leading zeros are digits
    {"9",                       5,          std::nullopt}, // one digit past a small bound
    {"18446744073709551615",    MAX64,      MAX64},
    {"18446744073709551616",    MAX64,      std::nullopt}, // would wrap
    {"",                        10,         std::nullopt},
    {"+1",                      10,         std::nullopt},
    {" 1",                      10,         std::nullopt},
    {"1 ",                      10,         std::nullopt},
    {"1x",                      10,         std::nullopt},
};
// clang-format on

TEST(BoundedWhole, DigitsOnlyUpToTheBound) {
    for (const whole_case& c : WHOLE) {
        SCOPED_TRACE(std::string("'") + c.text + "' max " + std::to_string(c.max));
        EXPECT_EQ(bounded_whole(c.text, c.max), c.value);
        // all_digits knows no bound: "256" passes it though bounded_whole refuses it at 255. The
        // empty text needs the second condition, as find_first_not_of finds nothing wrong in it
        // either.
        EXPECT_EQ(all_digits(c.text),
                  std::string(c.text).find_first_not_of("0123456789") == std::string::npos &&
                      *c.text != '\0');
    }
}

// A row for plain_decimal, which takes the whole text or nothing: "1.2.3" is refused, where
// decimal_number would stop at the second point and give 1.2.
struct decimal_case {
    const char* text;
    std::optional<float> value;
};

// clang-format off
const decimal_case DECIMAL[] = {
    // text         value
    {"10",          10.0f},
    {"7.5",         7.5f},
    {"0.1",         0.1f},             // the nearest float, as a literal gives it
    {"15.1",        15.1f},
    {"1e-50",       std::nullopt},     // no exponent
    {"0.00000000000000000000000000000000000000000000001", 0.0f}, // below a float's reach
    {".5",          std::nullopt},
    {"5.",          std::nullopt},
    {"-5",          std::nullopt},
    {"+5",          std::nullopt},
    {"5 ",          std::nullopt},
    {"",            std::nullopt},
    {"1.2.3",       std::nullopt},
};
// clang-format on

TEST(PlainDecimal, DigitsAndAFractionAsTheNearestFloat) {
    for (const decimal_case& c : DECIMAL) {
        SCOPED_TRACE(c.text);
        // Compared without a tolerance, so 15.1 must give the very float of the literal 15.1f. An
        // optional holding 0.0f is not equal to nullopt, so the tiny number must be accepted as 0,
        // not refused.
        EXPECT_EQ(plain_decimal(c.text), c.value);
    }
}

struct utf8_case {
    std::string text;
    std::size_t length; // 0: not well-formed
    char32_t cp;
};

// clang-format off
const utf8_case UTF8[] = {
    // text                      length  code point
    {"A",                        1,      U'A'},
    {"\xC3\xA9",                 2,      0xE9},      // é
    {"\xE2\x95\x90",             3,      0x2550},    // ═
    {"\xF0\x9F\x98\x80",         4,      0x1F600},
    {"\xF4\x8F\xBF\xBF",         4,      0x10FFFF},  // the last code point
    {"\xF4\x90\x80\x80",         0,      0},         // beyond it
    {"\xC0\x80",                 0,      0},         // overlong
    {"\xE0\x80\xAF",             0,      0},         // overlong
    {"\xED\xA0\x80",             0,      0},         // a surrogate
    {"\xC3",                     0,      0},         // cut short
    {"\xE2\x95",                 0,      0},
    {"\x80",                     0,      0},         // a lone continuation
    {"\xC3\x28",                 0,      0},         // no continuation
};
// clang-format on

TEST(Utf8, WellFormedSequencesOnly) {
    for (const utf8_case& c : UTF8) {
        // PrintToString shows unprintable bytes as escapes, which keeps the trace readable for the
        // malformed rows.
        SCOPED_TRACE(testing::PrintToString(c.text));
        char32_t cp = 0;
        EXPECT_EQ(utf8_sequence(c.text, cp), c.length);
        if (c.length > 0) {
            // The code point is checked only for accepted sequences; the test asks nothing of cp
            // after a refusal. For C3 A9 the payload bits are 3 and 0x29, joined as 3 * 64 + 0x29
            // = 0xE9.
            EXPECT_EQ(cp, c.cp);
        }
        // Each row is a single sequence, so a well-formed one fills its text and the comparison is
        // true. A malformed row has length 0 but a text that isn't empty, so is_utf8 must say
        // false.
        EXPECT_EQ(is_utf8(c.text), c.length == c.text.size());
    }
    EXPECT_TRUE(is_utf8(""));
    EXPECT_TRUE(is_utf8("plain \xE2\x95\x90 text \xC3\xA9"));
    // E2 95 needs a third byte, but a blank follows: a sequence cut short must be noticed in
    // mid-text too, not just at the end.
    EXPECT_FALSE(is_utf8("plain \xE2\x95 text"));
}

TEST(Quoted, PutsTheTextBetweenSingleQuotes) {
    EXPECT_EQ(quoted("x y"), "'x y'");
    EXPECT_EQ(quoted(""), "''");
}

// The argument counts milliseconds. Below an hour the minutes stand unpadded; from 3'600'000 on
// the hours lead and the minutes take two digits.
TEST(ElapsedText, MinutesThenHoursFromAnHourOn) {
    EXPECT_EQ(elapsed_text(0), "0:00");
    EXPECT_EQ(elapsed_text(59'999), "0:59"); // truncated
    EXPECT_EQ(elapsed_text(3'599'999), "59:59");
    EXPECT_EQ(elapsed_text(3'600'000), "1:00:00");
    // 36725 s is 10 * 3600 + 12 * 60 + 5.
    EXPECT_EQ(elapsed_text(36'725'000), "10:12:05");
}

} // namespace
