/*
 * Checks how cp437_to_utf8 turns code page 437 bytes into UTF-8, and that print formats its text
 * and then converts it the same way. The conversion is tried on chosen characters, on the ASCII
 * half, which must come back unchanged, and on the whole upper half.
 */
#include "console.h"
#include "cp437.h"
#include "sim_platform.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

TEST(Cp437, DrawingCharactersOfTheSystemsTexts) {
    const std::pair<char, const char*> cases[] = {
        {'\xFE', "\xE2\x96\xA0"}, // ■
        {'\xC4', "\xE2\x94\x80"}, // ─
        {'\xCD', "\xE2\x95\x90"}, // ═
        {'\xF7', "\xE2\x89\x88"}, // ≈
        {'\x80', "\xC3\x87"},     // Ç
        {'\xE1', "\xC3\x9F"},     // ß
        {'\xFF', "\xC2\xA0"},     // no-break space
    };
    for (auto [byte, utf8] : cases) {
        EXPECT_EQ(cp437_to_utf8(std::string(1, byte)), utf8)
            << int(static_cast<unsigned char>(byte));
    }
}

TEST(Cp437, AsciiAndControlCodesStay) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) {
        all += static_cast<char>(c);
    }
    EXPECT_EQ(cp437_to_utf8(all), all);
}

TEST(Cp437, UpperHalfGivesDistinctWellFormedCharacters) {
    std::set<std::string> seen;
    for (int c = 0x80; c < 0x100; ++c) {
        std::string utf8 = cp437_to_utf8(std::string(1, static_cast<char>(c)));
        ASSERT_GE(utf8.size(), 2u);
        ASSERT_LE(utf8.size(), 3u);
        auto lead = static_cast<unsigned char>(utf8[0]);
        // A lead byte of 0xE0 or more announces three bytes, a lower one two: 0xFE gives E2 96 A0,
        // 0x80 gives C3 87.
        EXPECT_EQ(lead >= 0xE0 ? 3u : 2u, utf8.size());
        for (std::size_t i = 1; i < utf8.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned char>(utf8[i]) & 0xC0, 0x80);
        }
        seen.insert(utf8);
    }
    // 0x80 to 0xFF are 128 bytes, so a smaller set means that two of them share a character.
    EXPECT_EQ(seen.size(), 128u);
}

TEST(Print, FormatsInTheCLocaleAndConverts) {
    std::ostringstream console;
    sim::start({nullptr, &console, nullptr, {}});
    // The 254 is byte 0xFE once formatted, so it must arrive as the three bytes of ■.
    print("%2.4fHz [%.4fs] %d%c", 8.0645160675048828, 1.0, -3, 254);
    print("%s", std::string(1000, 'x').c_str()); // longer than the small buffer
    EXPECT_EQ(console.str(), "8.0645Hz [1.0000s] -3\xE2\x96\xA0" + std::string(1000, 'x'));
}

} // namespace
