/*
 * Checks the two number readers against tables of text and expected value, one table for each
 * rule. The rows cover white space, signs, trailing characters, text without a number and values
 * out of range, and a failing row prints its text in quotes.
 */
#include "numbers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(WholeNumber, Rule) {
    // From 32768 on, the rows show the wrap to 16 signed bits: 40000 - 65536 = -25536, and -65535
    // + 65536 = 1.
    const std::pair<const char*, std::int16_t> cases[] = {
        {"888", 888},
        {"  \t888\n", 888},
        {"\n\v\f\r 7", 7},
        {"+12", 12},
        {"-1", -1},
        {"0x378", 0},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+x", 0},
        {"- 5", 0},
        {"12ab34", 12},
        {"32767", 32767},
        {"32768", -32768},
        {"40000", -25536},
        {"65536", 0},
        {"65537", 1},
        {"-32769", 32767},
        {"-65535", 1},
        {"4294967297", 1},
        {"123456789012345678901234567890", 2770},
    };
    for (auto [text, expected] : cases) {
        EXPECT_EQ(whole_number(text), expected) << '"' << text << '"';
    }
}

TEST(DecimalNumber, Rule) {
    const std::pair<const char*, double> rows[] = {
        {"8", 8},
        {"  12.3\n", 12.3},
        {"+9.9", 9.9},
        {"-5", -5},
        {".5", 0.5},
        {"5.", 5},
        {"1e1", 10},
        {"1E+1", 10},
        {"25e-1", 2.5},
        {"1e", 1},
        {"1e+", 1},
        {"2.5x7", 2.5},
        {"0x10", 0},
        {"abc", 0},
        {"", 0},
        {".", 0},
        {"-", 0},
        {"inf", 0},
        {"nan", 0},
        {"infinity", 0},
        {"1,5", 1},
        {"\t\v\f\r 3", 3},
        {"- 3", 0},
        {"1e400", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"1e-400", 0},
        {"0.000001e-999999999999", 0},
        {"0.1", 0.1},
        {"00012.30000", 12.3},
    };
    for (auto [text, value] : rows) {
        // Compared exactly, not within a tolerance: the result must be the same double as the
        // literal.
        EXPECT_EQ(decimal_number(text), value) << '"' << text << '"';
    }
    // The 1 is the 401st decimal, so the value is 10^(405 - 401) = 1e4: neither the long run of
    // zeros nor the large exponent may be taken for a number out of range.
    std::string long_number = "0." + std::string(400, '0') + "1e405";
    EXPECT_EQ(decimal_number(long_number), 1e4);
}

} // namespace
