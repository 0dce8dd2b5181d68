/*
 * Writes code page 437 text to the console, converting to UTF-8 only when a byte is 0x80 or above,
 * since ASCII is the same in both. Formatted text is built whole first, then takes that same path.
 */
#include "console.h"

#include "cp437.h"
#include "platform.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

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
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // The length excludes the terminator, so 255 characters fit here and 256 need the string.
    if (static_cast<std::size_t>(length) < sizeof small) {
        print_text(std::string_view(small, static_cast<std::size_t>(length)));
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    // The first pass used up the arguments, so they are started again.
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    large.pop_back();
    print_text(large);
}
