// The terminal's key decoder and line editor on any bytes.
// - The codes form a valid sequence: each 0 to 255, a 0 always followed by
//   its second code, then the end for good; a 27 only for an Esc byte; bytes
//   without Esc or NUL come through unchanged.
// - The line editor gives lines without control codes, and what it echoes,
//   read as a terminal shows it, is exactly the lines it gives.
#include "fuzz_check.h"
#include "key_input.h"

#include <algorithm>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ESC = 27;

key_input input_of(const std::string& bytes) {
    key_input in;
    in.fd = -1;
    in.pending = bytes;
    in.at_end = true; // nothing more comes than these bytes
    return in;
}

void check_codes(const std::string& bytes) {
    key_input in = input_of(bytes);
    std::vector<int> codes;
    for (int code = decode_key(in); code >= 0; code = decode_key(in)) {
        codes.push_back(code);
        FUZZ_CHECK(codes.size() <= 2 * bytes.size());
    }
    FUZZ_CHECK(decode_key(in) == -1);
    std::size_t escapes = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        FUZZ_CHECK(codes[i] >= 0 && codes[i] <= 255);
        if (codes[i] == 0) {
            FUZZ_CHECK(i + 1 < codes.size());
            ++i; // the second code may be anything
        } else if (codes[i] == ESC) {
            ++escapes;
        }
    }
    FUZZ_CHECK(escapes <= static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), ESC)));
    if (bytes.find_first_of(std::string("\x1b\0", 2)) == std::string::npos) {
        FUZZ_CHECK(std::equal(
            codes.begin(), codes.end(), bytes.begin(), bytes.end(),
            [](int code, char byte) { return code == static_cast<unsigned char>(byte); }));
    }
}

// Removes the last UTF-8 character, as a terminal rubs it out.
void rub_out(std::string& text) {
    while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
    }
    if (!text.empty()) {
        text.pop_back();
    }
}

// The lines a terminal shows for the echo: "\b \b" rubs out a character,
// "\n" ends a line; a last line without its end is left out.
std::vector<std::string> shown_lines(const std::string& echo) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < echo.size(); ++i) {
        if (echo.compare(i, 3, "\b \b") == 0) {
            rub_out(current);
            i += 2;
        } else if (echo[i] == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += echo[i];
        }
    }
    return lines;
}

std::string read_all(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void check_lines(const std::string& bytes) {
    static const int echo_fd = memfd_create("echo", 0);
    FUZZ_CHECK(echo_fd >= 0);
    FUZZ_CHECK(ftruncate(echo_fd, 0) == 0);
    lseek(echo_fd, 0, SEEK_SET);
    key_input in = input_of(bytes);
    std::vector<std::string> lines;
    std::string line;
    while (edit_line(in, line, echo_fd)) {
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        }
        lines.push_back(line);
        FUZZ_CHECK(lines.size() <= bytes.size());
    }
    FUZZ_CHECK(shown_lines(read_all(echo_fd)) == lines);
    // Plain text with Enter between the lines comes back as it was typed.
    bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return c == '\r' || (byte >= 0x20 && byte != 0x7F);
    });
    if (plain) {
        std::vector<std::string> typed;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\r', start)) != std::string::npos;
             start = end + 1) {
            typed.push_back(bytes.substr(start, end - start));
        }
        FUZZ_CHECK(lines == typed);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_codes(bytes);
    check_lines(bytes);
    return 0;
}
