#include "channels.h"

#include "console.h"
#include "numbers.h"
#include "platform.h"
#include "text.h"
#include "text_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A line is read as at most this many characters, its line end counting as one.
constexpr std::size_t LINE_CHARS = 79;

// Whether a value line is a number as the configurator writes one: white
// space, an optional sign and decimal digits, nothing else. Any other line
// is read by the whole-number rule all the same (a line without digits as 0).
bool holds_number(std::string_view line) {
    constexpr std::string_view WHITE = " \t\n\v\f\r";
    std::size_t at = line.find_first_not_of(WHITE);
    if (at != std::string_view::npos && (line[at] == '+' || line[at] == '-')) {
        ++at;
    }
    const std::size_t digits = at;
    while (at < line.size() && is_digit(line[at])) {
        ++at;
    }
    return at > digits && line.find_first_not_of(WHITE, at) == std::string_view::npos;
}

// The line as a note may show it: any byte but printable ASCII as \xNN, so
// that no control sequence of a damaged file reaches the terminal.
std::string shown_safely(std::string_view text) {
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

// A value line of zor.cfg that is not a number: said on standard error, the
// console left as it always is.
void note_not_a_number(int line_number, const std::string& line) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1); // the line end read with it
    }
    write_error("pulsarion: zor.cfg line " + std::to_string(line_number) + ", " +
                quoted(shown_safely(text)) + ", is not a number (it is read as " +
                std::to_string(whole_number(line)) +
                "). Run the configurator to write zor.cfg again.\n");
}

void write(std::int16_t port, std::int16_t value) {
    port_write(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
}

} // namespace

void all_off() {
    write(DATA_PORT, 0);
    write(CONTROL_PORT, 0);
}

void all_on() {
    write(DATA_PORT, 0xFF);
    write(CONTROL_PORT, 0x1F);
}

void channel_on(const light_channel& channel) { write(channel.port, channel.mask); }

void channel_off(const light_channel& channel) { write(channel.port, 0); }

void pair_on(const channel_pair& pair) {
    if (pair.right.port == pair.left.port) {
        write(pair.right.port, static_cast<std::int16_t>(pair.right.mask | pair.left.mask));
    } else {
        write(pair.right.port, pair.right.mask);
        write(pair.left.port, pair.left.mask);
    }
}

void pair_off(const channel_pair& pair) {
    write(pair.right.port, 0);
    write(pair.left.port, 0);
}

void pair_change(const channel_pair& pair, lit_eyes lit, lit_eyes now) {
    if (lit == now) {
        return;
    }
    if (!lit.left && !lit.right && now.left && now.right) {
        pair_on(pair);
        return;
    }
    if (lit.left && lit.right && !now.left && !now.right) {
        pair_off(pair);
        return;
    }
    // The value of a register with the eyes in shown lit.
    auto value = [&](std::int16_t port, lit_eyes shown) {
        std::int16_t bits = 0;
        if (shown.left && pair.left.port == port) {
            bits = static_cast<std::int16_t>(bits | pair.left.mask);
        }
        if (shown.right && pair.right.port == port) {
            bits = static_cast<std::int16_t>(bits | pair.right.mask);
        }
        return bits;
    };
    const lit_eyes staying{lit.left && now.left, lit.right && now.right};
    if (lit.left && !now.left) {
        write(pair.left.port, value(pair.left.port, staying));
    }
    if (lit.right && !now.right) {
        write(pair.right.port, value(pair.right.port, staying));
    }
    if (now.left && !lit.left) {
        write(pair.left.port, value(pair.left.port, now));
    }
    if (now.right && !lit.right) {
        write(pair.right.port, value(pair.right.port, now));
    }
}

void pair_level_change(const channel_pair& pair, eye_levels was, eye_levels now) {
    struct group {
        std::uint16_t port;
        std::uint8_t mask;
        std::uint32_t was;
        std::uint32_t now;
    };
    const auto port_of = [](const light_channel& c) { return static_cast<std::uint16_t>(c.port); };
    const auto left = static_cast<std::uint8_t>(pair.left.mask);
    const auto right = static_cast<std::uint8_t>(pair.right.mask);
    group groups[3]{};
    std::size_t count = 0;
    if (pair.left.port == pair.right.port) {
        const std::uint16_t port = port_of(pair.left);
        groups[count++] = {port, static_cast<std::uint8_t>(left & ~right), was.left, now.left};
        groups[count++] = {port, static_cast<std::uint8_t>(right & ~left), was.right, now.right};
        groups[count++] = {port, static_cast<std::uint8_t>(left & right),
                           std::max(was.left, was.right), std::max(now.left, now.right)};
    } else {
        groups[count++] = {port_of(pair.left), left, was.left, now.left};
        groups[count++] = {port_of(pair.right), right, was.right, now.right};
    }
    struct level_write {
        std::uint16_t port;
        std::uint8_t mask;
        std::uint32_t level;
    };
    level_write writes[3]{};
    std::size_t made = 0;
    for (const bool falling : {true, false}) {
        for (std::size_t g = 0; g < count; ++g) {
            const group& it = groups[g];
            if (it.mask == 0 || it.was == it.now || (it.now < it.was) != falling) {
                continue;
            }
            std::size_t w = 0;
            while (w < made && !(writes[w].port == it.port && writes[w].level == it.now)) {
                ++w;
            }
            if (w == made) {
                writes[made++] = {it.port, 0, it.now};
            }
            writes[w].mask = static_cast<std::uint8_t>(writes[w].mask | it.mask);
        }
    }
    for (std::size_t w = 0; w < made; ++w) {
        port_write_level(writes[w].port, writes[w].mask, writes[w].level);
    }
}

bool save_channels(const channel_pair& pair) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "; DO NOT EDIT\n; This file is generated by the ZOR configurator.\n%d\n%d\n%d\n%d\n",
        pair.left.port, pair.left.mask, pair.right.port, pair.right.mask);
    std::string why;
    if (!replace_text_file(CONFIG_FILE_NAME, text, why)) {
        print("\nZOR.CFG could not be written: %s\n", why.c_str());
        return false;
    }
    print_text("\nZOR.CFG successfully created!\n");
    return true;
}

void load_channels(channel_pair& pair) {
    print("\n%c ZOR configuration", 254);
    std::FILE* file = open_text_for_reading(CONFIG_FILE_NAME);
    if (file == nullptr) {
        print_text(" NOT found!\n");
        print_text("  Defaulting to monoscopic Pulsarion I mode.\n");
        return;
    }
    // Comment lines come first; the first line that does not begin with ';' is
    // the first value line, and the three after it are values whatever they hold.
    std::string line;
    bool found_values = false;
    int line_number = 0;
    while (read_bounded_line(file, line, LINE_CHARS)) {
        ++line_number;
        if (line[0] != ';') {
            found_values = true;
            break;
        }
    }
    // A file of comments alone leaves the defaults. A file that ends after
    // fewer than four value lines gives each remaining field the last value
    // line again (the line read last stays in the buffer).
    if (found_values) {
        std::int16_t* fields[] = {&pair.left.port, &pair.left.mask, &pair.right.port,
                                  &pair.right.mask};
        *fields[0] = whole_number(line);
        int noted = 0;
        if (!holds_number(line)) {
            note_not_a_number(noted = line_number, line);
        }
        for (int i = 1; i < 4; ++i) {
            line_number += read_bounded_line(file, line, LINE_CHARS) ? 1 : 0;
            *fields[i] = whole_number(line);
            if (!holds_number(line) && noted != line_number) {
                note_not_a_number(noted = line_number, line);
            }
        }
    }
    std::fclose(file);
    print_text(": [loaded]\n");
}
