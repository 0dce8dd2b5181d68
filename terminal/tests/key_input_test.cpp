/*
 * Drives the key decoder, the line editor and the plain line reader through pipes instead of a
 * terminal. Each test writes its bytes first, or from a second thread, then reads them back
 * through a key_input on the pipe's other end. That key_input carries unread bytes and a queued
 * second code from call to call, so each table case gets a fresh one. The write end stays open
 * unless a test calls end(), which is what tells silence from end of input.
 */
#include "key_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Input bytes through a pipe; the echo goes into another pipe.
struct piped_input {
    int in[2];
    int echo[2];
    key_input keys;
    piped_input() {
        if (pipe(in) != 0 || pipe(echo) != 0) {
            std::abort();
        }
        // The echo pipe's write end stays open, so a blocking read in echoed() would hang once the
        // pipe is empty; this way it fails and the loop ends.
        fcntl(echo[0], F_SETFL, O_NONBLOCK);
        keys.fd = in[0];
    }
    ~piped_input() {
        for (int fd : {in[0], in[1], echo[0], echo[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void type(const std::string& bytes) {
        if (write(in[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
    }
    void end() {
        close(in[1]);
        // Marks the descriptor as closed, so that the destructor does not close the number a
        // second time.
        in[1] = -1;
    }
    std::string echoed() {
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = read(echo[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Asks for exactly count codes: one more than the input holds would wait forever while the
    // write end is open.
    std::vector<int> codes(std::size_t count) {
        std::vector<int> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(decode_key(keys));
        }
        return out;
    }
};

struct key_case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
};

TEST(DecodeKey, TerminalSequencesBecomeTwoCodes) {
    const key_case cases[] = {
        {"plain", "a", {'a'}},
        {"Enter", "\r", {13}},
        {"Up", "\x1b[A", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Home", "\x1b[H", {0, 71}},
        {"End", "\x1b[F", {0, 79}},
        {"Home ~", "\x1b[1~", {0, 71}},
        {"Ins", "\x1b[2~", {0, 82}},
        {"Del", "\x1b[3~", {0, 83}},
        {"End ~", "\x1b[4~", {0, 79}},
        {"PgUp", "\x1b[5~", {0, 73}},
        {"PgDn", "\x1b[6~", {0, 81}},
        {"SS3 Up", "\x1bOA", {0, 72}},
        {"F1", "\x1bOP", {0, 59}},
        {"F4", "\x1bOS", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 133}},
        {"F12", "\x1b[24~", {0, 134}},
        {"Linux console F1", "\x1b[[A", {0, 59}},
        {"Ctrl-Up", "\x1b[1;5A", {0, 72}},
        {"Ctrl-Del", "\x1b[3;5~", {0, 83}},
        {"unknown CSI", "\x1b[99~", {0, 0}},
        {"unknown final", "\x1b[Z", {0, 0}},
        {"Alt-x", "\x1bx", {0, 'x'}},
        {"NUL", std::string(1, '\0'), {0, 3}},
        {"sequence then a key",
         "\x1b[A"
         "q",
         {0, 72, 'q'}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        piped_input p;
        p.type(c.bytes);
        EXPECT_EQ(p.codes(c.codes.size()), c.codes);
        // A sequence must be used up whole; a byte left over, such as the ~ of Del, would show up
        // as a key of its own.
        EXPECT_FALSE(input_ready(p.keys, 0));
    }
}

TEST(DecodeKey, LoneEscIsEsc) {
    piped_input p;
    p.type("\x1b");
    EXPECT_TRUE(input_ready(p.keys, 0));
    // Nothing follows and the pipe is still open, so only the ESCAPE_WAIT_MS timeout can settle
    // that this is the Esc key.
    EXPECT_EQ(decode_key(p.keys), 27);
    EXPECT_FALSE(input_ready(p.keys, 0));
}

TEST(DecodeKey, TwoEscPressesAreTwoEscs) {
    piped_input p;
    p.type("\x1b\x1b");
    // The second Esc must not be read as an Alt key, which would give 0 first, as Alt-x does.
    EXPECT_EQ(p.codes(2), (std::vector<int>{27, 27}));
}

TEST(DecodeKey, SecondCodeCountsAsWaiting) {
    piped_input p;
    p.type("\x1b[D");
    EXPECT_EQ(decode_key(p.keys), 0);
    // The pipe is already empty here; what is ready is the 75 held in queued_code.
    EXPECT_TRUE(input_ready(p.keys, 0));
    EXPECT_EQ(decode_key(p.keys), 75);
}

TEST(DecodeKey, EndOfInput) {
    piped_input p;
    p.end();
    EXPECT_FALSE(input_ready(p.keys, 0));
    EXPECT_EQ(decode_key(p.keys), -1);
}

// The echo is compared byte for byte: Enter shows as LF, and an erased character as backspace,
// blank, backspace, once per character however many bytes it has.
struct line_case {
    const char* name;
    std::string typed;
    std::string line;
    std::string echo;
};

TEST(EditLine, Editing) {
    const line_case cases[] = {
        {"plain", "12\r", "12", "12\n"},
        {"LF ends too", "q\n", "q", "q\n"},
        {"empty", "\r", "", "\n"},
        {"backspace",
         "ab\x7f"
         "c\r",
         "ac", "ab\b \bc\n"},
        {"Ctrl-H", "ab\b\r", "a", "ab\b \b\n"},
        {"backspace on empty",
         "\x7f\x7f"
         "x\r",
         "x", "x\n"},
        {"Delete key", "ab\x1b[3~\r", "a", "ab\b \b\n"},
        {"whole UTF-8 character", "a\xC3\xA9\x7f\r", "a", "a\xC3\xA9\b \b\n"},
        {"three-byte character",
         "\xE2\x96\xA0\x7f"
         "z\r",
         "z", "\xE2\x96\xA0\b \bz\n"},
        {"Ctrl-U",
         "abc\x15"
         "d\r",
         "d", "abc\b \b\b \b\b \bd\n"},
        {"arrows swallowed",
         "1\x1b[A\x1b[D"
         "2\r",
         "12", "12\n"},
        {"control keys swallowed", "a\x01\x02\tb\r", "ab", "ab\n"},
        {"Ctrl-D inside a line is ignored",
         "a\x04"
         "b\r",
         "ab", "ab\n"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        piped_input p;
        p.type(c.typed);
        // Old content must be replaced, not added to.
        std::string line = "stale";
        ASSERT_TRUE(edit_line(p.keys, line, p.echo[1]));
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(p.echoed(), c.echo);
    }
}

TEST(EditLine, LongLines) {
    piped_input p;
    std::string typed(5000, 'x');
    // The writer has its own thread, so a pipe too small for 5001 bytes cannot block the test
    // before edit_line starts reading.
    std::thread writer([&] { p.type(typed + "\r"); });
    std::string line;
    ASSERT_TRUE(edit_line(p.keys, line, -1));
    // The thread uses p and typed by reference, so it has to finish before they go out of scope.
    writer.join();
    EXPECT_EQ(line, typed);
}

TEST(EditLine, CtrlDOnAnEmptyLineIsEndOfInput) {
    piped_input p;
    p.type("\x04"
           "after\r");
    std::string line;
    EXPECT_FALSE(edit_line(p.keys, line, p.echo[1]));
    // Ctrl-D ends only that one call: the descriptor is still open, and the same key_input reads
    // on to the next line.
    ASSERT_TRUE(edit_line(p.keys, line, p.echo[1]));
    EXPECT_EQ(line, "after");
}

TEST(EditLine, EndOfInputWithoutEnter) {
    piped_input p;
    p.type("ab");
    p.end();
    std::string line;
    // An unfinished line counts as no line here, unlike in read_plain_line, which returns its last
    // line without an LF.
    EXPECT_FALSE(edit_line(p.keys, line, p.echo[1]));
}

TEST(PlainLine, LinesEndsAndEnd) {
    piped_input p;
    p.type("one\r\ntwo\n\nlast\rx");
    p.end();
    std::string line;
    std::vector<std::string> lines;
    while (read_plain_line(p.keys, line)) {
        lines.push_back(line);
    }
    // The CR goes only when an LF follows it: "one\r\n" gives "one", while "last\rx" keeps its CR.
    // The empty line counts as read, so it does not stop the loop.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last\rx"}));
}

TEST(PlainLine, KeyWaitingIsFalseAtEnd) {
    piped_input p;
    p.type("k");
    p.end();
    // The writer has gone, but the byte still in the pipe counts as ready; only after it is taken
    // does the end show, as false and then -1.
    EXPECT_TRUE(input_ready(p.keys, 0));
    EXPECT_EQ(next_byte(p.keys), 'k');
    EXPECT_FALSE(input_ready(p.keys, 0));
    EXPECT_EQ(next_byte(p.keys), -1);
}

} // namespace
