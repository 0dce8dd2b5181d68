/*
 * Reads and checks small texts and formats a few short ones. The number readers accept a text
 * whole or give nothing, checking its shape before converting it, so the arithmetic can rely on
 * digits alone. UTF-8 is checked by decoding one sequence after another. Nothing is kept between
 * calls.
 */
#include "text.h"

#include "text_file.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> bounded_whole(std::string_view text, std::uint64_t max) {
    if (!all_digits(text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value can neither pass max nor wrap. With max 255 and
        // value 25, a digit 5 gives (255 - 5) / 10 = 25 and passes, while 6 gives 24 and is
        // refused. The digit > max test comes first because max - digit would otherwise wrap.
        if (digit > max || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<float> plain_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
    }
    if (i == 0) {
        return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        const std::size_t point = i++;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        if (i == point + 1) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    float value = 0;
    // The scan above has ruled out signs, exponents and words such as inf, so end needs no check.
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Only a value too small for a float is out of range here (a float
        // holds up to 3.4e38, far beyond any digits a line can hold).
        value = 0;
    }
    return value;
}

std::string quoted(std::string_view text) {
    std::string quote = "'";
    quote.append(text).push_back('\'');
    return quote;
}

// The text must not be empty, since its first byte is read at once. When 0 is returned, cp may
// hold a partial value.
std::size_t utf8_sequence(std::string_view text, char32_t& cp) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    char32_t least = 0;
    if (first < 0x80) {
        cp = first;
        return 1;
    } else if (first >= 0xC2 && first <= 0xDF) {
        length = 2, cp = first & 0x1Fu, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, cp = first & 0x0Fu, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, cp = first & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    // E0 80 AF decodes to 0x2F, under the least of 0x800 for three bytes, so this overlong form is
    // refused.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool is_utf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text.substr(i), cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

void write_error(std::string_view text) { write_all(STDERR_FILENO, text); }

std::string elapsed_text(std::uint64_t ms) {
    const std::uint64_t s = ms / 1000;
    // The largest ms gives 13 digits of hours, 20 bytes in all with the terminator.
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600,
                      s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
    }
    return text;
}
