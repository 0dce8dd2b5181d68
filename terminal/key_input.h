// Keyboard input from a file descriptor: keys in the two-code form, the
// terminal's line editor, and plain lines when the input is not a terminal.
#pragma once

#include <string>

// Bytes read from fd and not used yet, a second key code still to come, and
// whether the input has ended.
struct key_input {
    int fd = 0;
    std::string pending;
    int queued_code = -1;
    bool at_end = false;
};

// Time an Esc waits for the rest of an escape sequence.
constexpr int ESCAPE_WAIT_MS = 30;

// True when a byte or a code is ready without waiting longer than timeout_ms
// (0: one poll). False once the input has ended and nothing is left.
bool input_ready(key_input& in, int timeout_ms);

// A key code or bytes read and not used yet: input_ready without a look.
inline bool has_unread(const key_input& in) { return in.queued_code >= 0 || !in.pending.empty(); }

// One byte (0 to 255), waiting as long as it takes; -1 at end of input.
int next_byte(key_input& in);

// One key code from a terminal. Escape sequences become 0 and a scan code
// (Up 72, Down 80, Left 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81,
// Ins 82, Del 83, F1 to F10 59 to 68, F11 133, F12 134; any other sequence 0),
// so that only the Esc key itself gives 27. A NUL byte gives 0 and 3. -1 at end.
int decode_key(key_input& in);

// Reads a line from a terminal, echoing to echo_fd: printable input is shown,
// Backspace and Delete erase one (UTF-8) character, Ctrl-U the whole line,
// Enter ends it, other control keys and escape sequences are swallowed.
// Ctrl-D on an empty line, or the end of input, gives false.
bool edit_line(key_input& in, std::string& line, int echo_fd);

// Reads a line from input that is not a terminal: up to LF, a CR before the LF
// dropped. False at end of input with nothing read.
bool read_plain_line(key_input& in, std::string& line);
