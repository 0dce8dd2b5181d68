/*
 * Formats text in code page 437 and hands it to console_write as UTF-8. One table of the upper
 * half serves both directions: a byte indexes it on the way out, and a code point is searched for
 * in it on the way back. Text that is pure ASCII is the same in both encodings and goes through
 * without a converted copy.
 */
#include "console.h"

#include "platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

// Unicode code points of code page 437's upper half, 0x80 to 0xFF.
constexpr std::uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Takes code points from 0x80 up; an ASCII one would wrongly come out as two bytes. Below 0x800
// two bytes are enough (0x00E9 gives C3 A9), above that it takes three (0x2588 gives E2 96 88),
// and 16 bits never need a fourth.
void append_utf8(std::string& out, std::uint16_t cp) {
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // Where char is signed, the bytes from 0x80 up are negative and would pass as ASCII
        // without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

// A linear search in which the index found is the byte's distance from 0x80: 0x00FC stands at
// index 1 and gives 0x81. ASCII code points are not in the table and give 0 as well.
char cp437_byte(char32_t cp) {
    for (int i = 0; i < 128; ++i) {
        if (CP437_HIGH[i] == cp) {
            return static_cast<char>(0x80 + i);
        }
    }
    return 0;
}

std::string cp437_to_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() + 8);
    for (char c : cp437) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            append_utf8(out, CP437_HIGH[byte - 0x80]);
        }
    }
    return out;
}

void print_text(std::string_view cp437) {
    if (is_ascii(cp437)) {
        console_write(cp437);
    } else {
        console_write(cp437_to_utf8(cp437));
    }
}

void print(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    // The length returned is that of the whole text, even when the buffer cut it short.
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // The terminator needs a byte too: 255 characters fit, 256 go the long way.
    if (static_cast<std::size_t>(length) < sizeof small) {
        print_text(std::string_view(small, static_cast<std::size_t>(length)));
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    // The first pass has used up args, so the list is started afresh for the second.
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    large.pop_back();
    print_text(large);
}
