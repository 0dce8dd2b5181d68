/*
 * Turns the bytes of a terminal into key codes and edited lines. Bytes gather in the pending
 * buffer, which is refilled by poll and read, and the decoder takes them from its front. A special
 * key comes out as two codes, as on a PC keyboard: 0 at once, then the queued code on the next
 * call. The line editor is built on that decoder, while the plain line reader takes the bytes as
 * they are.
 */
#include "key_input.h"

#include "text_file.h"

#include <cerrno>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int ESC = 27;
constexpr int NO_BYTE = -1;
constexpr int OTHER_SEQUENCE = 0;

// Reads what is there once poll says so; notes the end of input.
bool fill(key_input& in, int timeout_ms) {
    // Once set, the end stays: later calls neither poll nor read.
    if (in.at_end) {
        return false;
    }
    pollfd p{in.fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) {
        return false;
    }
    if (ready <= 0) {
        if (ready < 0) {
            in.at_end = true;
        }
        return false;
    }
    char buffer[256];
    ssize_t n = read(in.fd, buffer, sizeof buffer);
    // An interrupted or empty read is not the end of input, so the caller may try again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return false;
    }
    if (n <= 0) {
        in.at_end = true;
        return false;
    }
    in.pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// The next byte if it comes within timeout_ms, else NO_BYTE.
int byte_within(key_input& in, int timeout_ms) {
    if (in.pending.empty() && !fill(in, timeout_ms)) {
        return NO_BYTE;
    }
    auto byte = static_cast<unsigned char>(in.pending.front());
    in.pending.erase(0, 1);
    return byte;
}

int tilde_key(int number) {
    switch (number) {
    case 1:
    case 7:
        return 71; // Home
    case 2:
        return 82; // Ins
    case 3:
        return 83; // Del
    case 4:
    case 8:
        return 79; // End
    case 5:
        return 73; // PgUp
    case 6:
        return 81; // PgDn
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // The numbers skip 16 and 22, hence the separate groups: 15 gives 63 for F5, 17 gives 64
        // for F6.
        return 59 + number - 11; // F1 to F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return 64 + number - 17; // F6 to F10
    case 23:
        return 133; // F11
    case 24:
        return 134; // F12
    default:
        return OTHER_SEQUENCE;
    }
}

// Final letters shared by CSI and SS3 sequences.
int letter_key(int final) {
    switch (final) {
    case 'A':
        return 72;
    case 'B':
        return 80;
    case 'C':
        return 77;
    case 'D':
        return 75;
    case 'H':
        return 71;
    case 'F':
        return 79;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return 59 + final - 'P'; // F1 to F4
    default:
        return OTHER_SEQUENCE;
    }
}

// After ESC [: parameters, intermediates, one final byte.
int csi_key(key_input& in) {
    int number = 0;
    bool first_parameter = true;
    int c = byte_within(in, ESCAPE_WAIT_MS);
    if (c == '[') { // the Linux console's F1 to F5: ESC [ [ A to E
        c = byte_within(in, ESCAPE_WAIT_MS);
        return (c >= 'A' && c <= 'E') ? 59 + c - 'A' : OTHER_SEQUENCE;
    }
    // Only the first parameter counts, the rest being read to reach the final byte: ESC [ 3 ; 5 ~
    // keeps 3 and gives 83, Del. A timeout yields NO_BYTE, which ends both loops and falls through
    // to OTHER_SEQUENCE.
    while (c >= 0x30 && c <= 0x3F) {
        if (c >= '0' && c <= '9' && first_parameter) {
            number = number * 10 + (c - '0');
            // The cap keeps a long run of digits from overflowing the int; no key has a number
            // that high.
            if (number > 1000) {
                number = 1000;
            }
        } else if (c == ';') {
            first_parameter = false;
        }
        c = byte_within(in, ESCAPE_WAIT_MS);
    }
    while (c >= 0x20 && c <= 0x2F) {
        c = byte_within(in, ESCAPE_WAIT_MS);
    }
    if (c == '~') {
        return tilde_key(number);
    }
    return c >= 0x40 && c <= 0x7E ? letter_key(c) : OTHER_SEQUENCE;
}

// Removes the last UTF-8 character of line; false when it was empty.
bool erase_last(std::string& line) {
    if (line.empty()) {
        return false;
    }
    // Continuation bytes have the form 10xxxxxx. For C3 A9 the loop drops A9 and the pop after it
    // drops C3; the size check leaves that pop a byte to take.
    while (line.size() > 1 && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
        line.pop_back();
    }
    line.pop_back();
    return true;
}

} // namespace

bool input_ready(key_input& in, int timeout_ms) { return has_unread(in) || fill(in, timeout_ms); }

int next_byte(key_input& in) {
    while (in.pending.empty()) {
        // A wait without limit can still come back empty-handed after a signal, so only at_end
        // stops the loop.
        if (!fill(in, -1) && in.at_end) {
            return -1;
        }
    }
    return byte_within(in, 0);
}

int decode_key(key_input& in) {
    // A negative value means nothing is queued, so what is queued below must be 0 or more;
    // letter_key turns even NO_BYTE into 0.
    if (in.queued_code >= 0) {
        int code = in.queued_code;
        in.queued_code = -1;
        return code;
    }
    int c = next_byte(in);
    if (c == 0) {
        in.queued_code = 3; // Ctrl-@, as the PC keyboard gives it
        return 0;
    }
    if (c != ESC) {
        return c;
    }
    // A lone Esc and the start of a sequence begin with the same byte; only the wait tells them
    // apart.
    int second = byte_within(in, ESCAPE_WAIT_MS);
    if (second == NO_BYTE) {
        return ESC;
    }
    if (second == ESC) { // two Esc presses: this one is the first
        // Put back, the second Esc can still open a sequence of its own: ESC ESC [ A gives Esc,
        // then 0 and 72.
        in.pending.insert(0, 1, static_cast<char>(ESC));
        return ESC;
    }
    if (second == '[') {
        in.queued_code = csi_key(in);
    } else if (second == 'O') {
        in.queued_code = letter_key(byte_within(in, ESCAPE_WAIT_MS));
    } else {
        in.queued_code = second; // Alt and a key
    }
    return 0;
}

bool edit_line(key_input& in, std::string& line, int echo_fd) {
    line.clear();
    for (;;) {
        int code = decode_key(in);
        if (code < 0) {
            return false;
        }
        if (code == 0) {
            // This call returns the queued code without reading, and must be made even for keys
            // that are ignored, or the code would be taken for a typed character.
            if (decode_key(in) == 83 && erase_last(line)) { // Del
                write_all(echo_fd, "\b \b");
            }
        } else if (code == '\r' || code == '\n') {
            write_all(echo_fd, "\n");
            return true;
        } else if (code == 4) { // Ctrl-D
            // Ctrl-D ends the input only on an empty line; after some text it does nothing.
            if (line.empty()) {
                return false;
            }
        } else if (code == 127 || code == '\b') {
            if (erase_last(line)) {
                write_all(echo_fd, "\b \b");
            }
        } else if (code == 21) { // Ctrl-U
            // The rub-outs are collected, one for each character erased, and written together.
            std::string rub;
            while (erase_last(line)) {
                rub += "\b \b";
            }
            write_all(echo_fd, rub);
        } else if (code >= 0x20) {
            // Bytes from 0x80 up arrive one at a time, so a UTF-8 character is stored and echoed
            // piece by piece.
            line += static_cast<char>(code);
            write_all(echo_fd, std::string_view(&line.back(), 1));
        }
    }
}

bool read_plain_line(key_input& in, std::string& line) {
    line.clear();
    int c = 0;
    bool read_any = false;
    while ((c = next_byte(in)) >= 0 && c != '\n') {
        line += static_cast<char>(c);
        read_any = true;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // A last line without a newline still counts. The flag is needed because a lone carriage
    // return leaves the line empty although something was read.
    return c == '\n' || read_any;
}
