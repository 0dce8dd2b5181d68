/*
 * Session texts go through parse_session_text, and files on disk through read_session_file; both
 * return a session_file that holds either steps or errors. The tests compare the steps field by
 * field, and the errors as the exact text error_lines makes of them, so a change of wording in the
 * reader has to be made here too. Texts meant to be good are checked for errors before their steps
 * are looked at. The last test ties the table from session_statements, and STYLE_WORDS, to what
 * the parser really accepts.
 */
#include "session_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr step_kind SLIP = step_kind::slip;
constexpr step_kind STROBE = step_kind::strobe;

// Uses the fixed name "f" and leaves more_errors out, so the closing "... and N more" line cannot
// show up here. The test that counts errors calls error_lines itself for that reason.
std::string all_errors(const session_file& file) { return error_lines("f", file.errors); }

TEST(SessionFile, StatementsCommentsAndLineEnds) {
    // The text starts with a UTF-8 byte order mark, which has to be skipped for the '#' to be the
    // first character of its line. It also mixes CR LF with LF, tabs with spaces, and ends without
    // a line end.
    const session_file file = parse_session_text("\xEF\xBB\xBF# a descent\r\n"
                                                 "title   Slow  descent\t# to theta\r\n"
                                                 "\r\n"
                                                 "   \t\n"
                                                 "esc next\n"
                                                 "slip\t15Hz 8 2:00 simultaneous # ramp\n"
                                                 "strobe 8.6hz 90s A\n"
                                                 "slip 5 5 1:05:00 s\n"
                                                 "strobe 0.1 2.5 Alternating"); // no final line end
    ASSERT_EQ(all_errors(file), "");
    // Blanks around the title and the comment after it are dropped, but the two spaces inside it
    // are kept.
    EXPECT_EQ(file.title, "Slow  descent");
    EXPECT_EQ(file.heading, "\nSlow  descent\n");
    EXPECT_FALSE(file.stops_on_abort);
    // Each row gives kind, from, to, seconds and style; the remaining fields keep their defaults.
    // A strobe stores its one frequency as both from and to. Durations become seconds, so 1:05:00
    // is 3600 + 300 = 3900, and each spelling of a style becomes a capital A or S.
    const std::vector<session_step> expected = {
        {SLIP, 15, 8, 120, 'S'},
        {STROBE, 8.6f, 8.6f, 90, 'A'},
        {SLIP, 5, 5, 3900, 'S'},
        {STROBE, 0.1f, 0.1f, 2.5f, 'A'},
    };
    EXPECT_EQ(file.steps, expected);
}

TEST(SessionFile, DefaultsAndTheTitleInCodePage437) {
    const session_file plain = parse_session_text("strobe 10 1 S\n");
    EXPECT_TRUE(plain.stops_on_abort);
    EXPECT_EQ(plain.title, "");
    // Without a title the heading is wholly empty, not the two line ends that would surround one.
    EXPECT_EQ(plain.heading, "");
    const session_file drawn = parse_session_text("title ─═[Dé]═─ (≈40m) ±½\nstrobe 10 1 S\n");
    ASSERT_EQ(all_errors(drawn), "");
    EXPECT_EQ(drawn.title, "─═[Dé]═─ (≈40m) ±½");
    // The heading has one code page 437 byte for each character, while the title keeps its UTF-8.
    // The literal is split after \xF7 because a hex escape takes in every hex digit that follows,
    // and the 4 and 0 of "40m" would become part of it.
    EXPECT_EQ(drawn.heading, "\n\xC4\xCD[D\x82]\xCD\xC4 (\xF7"
                             "40m) \xF1\xAB\n");
}

TEST(SessionFile, NumbersAndDurations) {
    struct row {
        const char* freq;
        const char* duration;
        float hz;
        float seconds;
    };
    // The limits apply to the value after rounding to single precision, so 0.0999999999 becomes
    // 0.1f and passes. In M:SS the minutes may go past 59: 1440:00 is 1440 * 60 = 86400 seconds,
    // the same as 24:00:00 and the longest duration allowed.
    const row rows[] = {
        {"10", "90", 10, 90},
        {"7.5Hz", "90s", 7.5f, 90},
        {"0.1", "2.5", 0.1f, 2.5f},
        {"500", "0.001", 500, 0.001f},
        {"500.00001", "24:00:00", 500, 86400}, // 500.00001 is 500 in single precision
        {"0.0999999999", "1440:00", 0.1f, 86400},
        {"012.30", "0:59", 12.3f, 59},
        {"8.6", "1:00:01", 8.6f, 3601},
        {"3.14159265358979323846264338327950288", "7:05", 3.14159265f, 425},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.freq) + " " + r.duration);
        const session_file file =
            parse_session_text(std::string("strobe ") + r.freq + " " + r.duration + " S");
        ASSERT_EQ(all_errors(file), "");
        ASSERT_EQ(file.steps.size(), 1u);
        // The comparison is exact, so the reader has to arrive at the very float that the compiler
        // makes of the literal in the row.
        EXPECT_EQ(file.steps[0].from, r.hz);
        EXPECT_EQ(file.steps[0].seconds, r.seconds);
    }
}

struct bad_case {
    const char* text;
    const char* errors; // every line of error_lines("f", ...)
};

TEST(SessionFile, BadFilesSayWhereAndWhat) {
    const std::string long_line(SESSION_LINE_BYTES + 1, 'x');
    // Exactly at the limit: one '#' and SESSION_LINE_BYTES - 1 more bytes. long_line above is a
    // single byte past it.
    const std::string longest_comment =
        std::string(1, '#') + std::string(SESSION_LINE_BYTES - 1, 'x');
    // A few rows turn on small differences. Of the two carriage returns in "\r\r\n" only the last
    // belongs to the line end, so the first is a control character. The duration with a long run
    // of zeros is too small for a float, becomes 0 and is refused as such. Minutes and seconds
    // need two digits after a colon and stay below 60, so both 5:7 and 5:60 fail.
    const bad_case cases[] = {
        {"strob 10 1 S",
         "f:1: unknown statement 'strob' (the statements are title, esc, "
         "strobe, slip, ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, carrier, "
         "volume and noise, in lower case)\n"},
        {"Strobe 10 1 S",
         "f:1: unknown statement 'Strobe' (the statements are title, esc, "
         "strobe, slip, ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, "
         "carrier, volume and noise, in lower case)\n"},
        {"strobe 10 1", "f:1: strobe FREQ DURATION STYLE: a word is missing\n"},
        {"strobe 10 1 S S", "f:1: strobe FREQ DURATION STYLE: one word too many, from 'S'\n"},
        {"slip 10 1 S", "f:1: slip FROM TO DURATION STYLE: a word is missing\n"},
        {"slip 10 1 60 S 5", "f:1: slip FROM TO DURATION STYLE: one word too many, from '5'\n"},
        {"strobe abc 1 S",
         "f:1: frequency 'abc' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe -5 1 S",
         "f:1: frequency '-5' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe 1e1 1 S",
         "f:1: frequency '1e1' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe .5 1 S",
         "f:1: frequency '.5' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe 5. 1 S",
         "f:1: frequency '5.' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe Hz 1 S",
         "f:1: frequency 'Hz' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe 0x10 1 S",
         "f:1: frequency '0x10' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"},
        {"strobe 0.05 1 S", "f:1: frequency '0.05' is out of range: 0.1 to 500 Hz\n"},
        {"strobe 500.1Hz 1 S", "f:1: frequency '500.1Hz' is out of range: 0.1 to 500 Hz\n"},
        {"slip 10 0 1 S", "f:1: to '0' is out of range: 0.1 to 500 Hz\n"},
        {"strobe 10 0 S", "f:1: duration '0' is not more than 0\n"},
        {"strobe 10 0:00 S", "f:1: duration '0:00' is not more than 0\n"},
        {"strobe 10 0.0000000000000000000000000000000000000000000001 S",
         "f:1: duration '0.0000000000000000000000000000000000000000000001' is not more than 0\n"},
        {"strobe 10 24:00:01 S", "f:1: duration '24:00:01' is longer than 24 hours\n"},
        {"strobe 10 86401s S", "f:1: duration '86401s' is longer than 24 hours\n"},
        {"strobe 10 5:7 S", "f:1: duration '5:7' is not a duration (seconds such as 90, 90s or "
                            "2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 5:60 S", "f:1: duration '5:60' is not a duration (seconds such as 90, 90s "
                             "or 2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 1:60:00 S", "f:1: duration '1:60:00' is not a duration (seconds such as 90, "
                                "90s or 2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 1:00:00:00 S", "f:1: duration '1:00:00:00' is not a duration (seconds such "
                                   "as 90, 90s or 2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 :30 S", "f:1: duration ':30' is not a duration (seconds such as 90, 90s or "
                            "2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 5m S", "f:1: duration '5m' is not a duration (seconds such as 90, 90s or "
                           "2.5, M:SS or H:MM:SS)\n"},
        {"strobe 10 1 X", "f:1: style 'X' is none of alternating, simultaneous, A and S\n"},
        {"strobe 10 1 alt", "f:1: style 'alt' is none of alternating, simultaneous, A and S\n"},
        {"title\nstrobe 10 1 S", "f:1: title TEXT: the text is missing\n"},
        {"title  # a comment only\nstrobe 10 1 S", "f:1: title TEXT: the text is missing\n"},
        {"title a\ntitle b\nstrobe 10 1 S", "f:2: a second title (the first is on line 1)\n"},
        {"esc next\nstrobe 10 1 S\nesc next", "f:3: a second esc (the first is on line 1)\n"},
        {"esc later\nstrobe 10 1 S", "f:1: esc 'later': esc is followed by stop or next\n"},
        {"esc STOP\nstrobe 10 1 S", "f:1: esc 'STOP': esc is followed by stop or next\n"},
        {"esc\nstrobe 10 1 S", "f:1: esc stop or esc next: a word is missing\n"},
        {"title Smile \xF0\x9F\x98\x80\nstrobe 10 1 S",
         "f:1: the title's character U+1F600 cannot be shown: the console has code page 437\n"},
        {"title a\x1B[2Jb\nstrobe 10 1 S", "f:1: a control character (byte 0x1B)\n"},
        {"strobe 10 1 S\r\r\n", "f:1: a control character (byte 0x0D)\n"},
        {"", "f:1: no steps: a session needs at least one strobe or slip\n"},
        {"title a\n\n# none\n", "f:3: no steps: a session needs at least one strobe or slip\n"},
        {"strobe 10 1 S\n\xFF\nstrobe x", "f:2: not UTF-8 text; the file is read no further\n"},
        {"title \xC0\xAF\n", "f:1: not UTF-8 text; the file is read no further\n"},     // overlong
        {"title \xED\xA0\x80\n", "f:1: not UTF-8 text; the file is read no further\n"}, // surrogate
        {"title \xF4\x90\x80\x80\n",
         "f:1: not UTF-8 text; the file is read no further\n"},                     // > U+10FFFF
        {"title \xE2\x94\n", "f:1: not UTF-8 text; the file is read no further\n"}, // cut short
        {"strobe x 1 S\nslip 1 2 3\nstrobe 10 1 Q\nstrobe 10 1 S\n",
         "f:1: frequency 'x' is not a number of hertz (such as 10, 7.5 or 7.5Hz)\n"
         "f:2: slip FROM TO DURATION STYLE: a word is missing\n"
         "f:3: style 'Q' is none of alternating, simultaneous, A and S\n"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        const session_file file = parse_session_text(c.text);
        EXPECT_EQ(all_errors(file), c.errors);
        // This holds even for the last case, whose fourth line is a good strobe.
        EXPECT_TRUE(file.steps.empty());
    }
    const session_file too_long = parse_session_text("strobe 10 1 S\n" + long_line + "\n");
    EXPECT_EQ(all_errors(too_long), "f:2: the line is longer than 1000 bytes; the file is read no "
                                    "further\n");
    // The comment is followed by CR LF and still passes, so the bytes of the line end do not count
    // towards the limit.
    EXPECT_EQ(all_errors(parse_session_text(longest_comment + "\r\nstrobe 10 1 S\n")), "");
}

TEST(SessionFile, ReadFromDisk) {
    // This needs a name although nothing below uses it: an unnamed temporary would be destroyed at
    // the end of this statement, before any file is written.
    test_files::scratch_directory dir;
    test_files::write_file("good.session", "title Good\r\nstrobe 10 1 S\r\n");
    const session_file good = read_session_file("good.session");
    EXPECT_EQ(all_errors(good), "");
    EXPECT_EQ(good.title, "Good");
    EXPECT_EQ(good.steps.size(), 1u);

    // A line longer than one read, split across reads, still counts as one line.
    test_files::write_file("long.session", "# " + std::string(900, 'x') + "\nstrobe 10 1 S\n" +
                                               std::string(9000, 'y') + "\n");
    EXPECT_EQ(error_lines("long", read_session_file("long.session").errors),
              "long:3: the line is longer than 1000 bytes; the file is read no further\n");
    test_files::write_file("lines.session", std::string(5000, '\n') + "strobe 10 1 S\nstrob\n");
    EXPECT_EQ(error_lines("lines", read_session_file("lines.session").errors),
              "lines:5002: unknown statement 'strob' (the statements are title, esc, strobe, "
              "slip, ramp, rest, timing, duty, brightness, pwm, wave, phase, sound, carrier, "
              "volume and noise, "
              "in lower case)\n");

    // Errors about the file as a whole have no line number after the name. The name shown is the
    // one given to error_lines, not the path that was read, as "zero" for /dev/zero shows below.
    EXPECT_EQ(error_lines("none", read_session_file("none.session").errors),
              "none: cannot open it: No such file or directory\n");
    std::filesystem::create_directory("folder");
    // Only regular files are read: a directory or a device is refused unread.
    EXPECT_EQ(error_lines("folder", read_session_file("folder").errors),
              "folder: not a regular file\n");
    // /dev/zero supplies bytes without end, so it has to be turned away by its kind; reading it to
    // the end would never finish.
    EXPECT_EQ(error_lines("zero", read_session_file("/dev/zero").errors),
              "zero: not a regular file\n");
}

// A file larger than the limit is refused before it is read, however good
// its lines; one at the limit is read.
TEST(SessionFile, LargerThan16MiBIsRefusedUnread) {
    test_files::scratch_directory dir;
    const std::string line = "strobe 10 1 S\n"; // 14 bytes
    std::string text;
    // Adds lines as long as a whole one still fits. 16 MiB is 16777216 bytes, which takes 1198372
    // lines of 14 bytes and leaves 8 over.
    while (text.size() + line.size() <= SESSION_FILE_BYTES) {
        text += line;
    }
    // Fills the gap of 8 with seven spaces and a line end, a blank line that adds neither a step
    // nor an error. The gap must be at least 1, or the unsigned subtraction would wrap round; a
    // new length for the line above has to respect that.
    text += std::string(static_cast<std::size_t>(SESSION_FILE_BYTES) - text.size() - 1, ' ') + "\n";
    ASSERT_EQ(text.size(), static_cast<std::size_t>(SESSION_FILE_BYTES));
    test_files::write_file("limit.session", text);
    session_file at_limit = read_session_file("limit.session");
    EXPECT_TRUE(at_limit.errors.empty());
    // The division drops the remainder, which gives the 1198372 lines written. It also shows that
    // a file at the limit loses no steps.
    EXPECT_EQ(at_limit.steps.size(), SESSION_FILE_BYTES / line.size());
    // The extra byte is only an empty line, so nothing but the size can be the cause of the
    // refusal.
    test_files::write_file("over.session", text + "\n");
    EXPECT_EQ(error_lines("over", read_session_file("over.session").errors),
              "over: larger than 16 MiB\n");
}

// The first errors are listed and the rest only counted.
TEST(SessionFile, ErrorsPastTheFirstHundredAreCounted) {
    struct count_case {
        int bad_lines;
        std::string last_line; // of the error lines
        std::size_t more;
    };
    // The rows sit on both sides of the limit of 100 and far beyond it. With 100 nothing is left
    // over, 101 gives the singular "error", and 5000 gives 5000 - 100 = 4900.
    const count_case cases[] = {
        {100,
         "f:100: unknown statement 'x' (the statements are title, esc, strobe, slip, ramp, rest, "
         "timing, duty, brightness, pwm, wave, phase, sound, carrier, volume and noise, in lower "
         "case)\n",
         0},
        {101, "... and 1 more error\n", 1},
        {5000, "... and 4900 more errors\n", 4900},
    };
    for (const count_case& c : cases) {
        std::string text;
        for (int i = 0; i < c.bad_lines; ++i) {
            // The word x is no statement, so each line is worth exactly one error. The text has no
            // steps either, but that is not reported on top, or the first row would have 1 left
            // over.
            text += "x\n";
        }
        session_file read = parse_session_text(text);
        EXPECT_EQ(read.errors.size(), 100u);
        EXPECT_EQ(read.more_errors, c.more);
        const std::string shown = error_lines("f", read.errors, read.more_errors);
        // The "\n" in front makes sure that last_line is matched as a complete line and not as the
        // tail of a longer one.
        EXPECT_TRUE(shown.ends_with("\n" + c.last_line)) << shown;
        // Each error takes one line, and the count of the rest adds one more, hence 101 when
        // something is left over.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), c.more > 0 ? 101 : 100);
    }
}

} // namespace

namespace {

// The statements the editor is told of are the reader's own: each word is
// read as a statement, each choice of its second word is taken, the words
// the unknown-statement error lists are these, and style words are styles.
TEST(SessionFile, TheStatementsTableIsTheReaders) {
    const std::span<const statement_help> statements = session_statements();
    ASSERT_EQ(statements.size(), 16u);
    // A word outside the table, used to obtain the message that lists the statements; it is
    // compared once the loop has built the same list.
    const session_file unknown = parse_session_text("blink 10\n");
    ASSERT_EQ(unknown.errors.size(), 1u);
    std::string listed;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const statement_help& s = statements[i];
        // Joins the words as the message does: nothing before the first, " and " before the last
        // without a comma, and ", " before the others.
        listed += (i == 0 ? "" : i + 1 == statements.size() ? " and " : ", ") + std::string(s.word);
        EXPECT_FALSE(s.help.empty()) << s.word;
        EXPECT_TRUE(s.form.starts_with(s.word)) << s.form;
        // The word alone is a statement the reader knows (with a word missing).
        const session_file alone = parse_session_text(std::string(s.word) + "\nstrobe 10 1 S\n");
        // Other errors are fine here, since most statements need more than their word. Only
        // "unknown statement" would mean that the table names something the reader does not have.
        for (const session_error& e : alone.errors) {
            EXPECT_EQ(e.what.find("unknown statement"), std::string::npos) << e.what;
        }
        // Each choice is taken where it goes (a percent after a noise's colour).
        std::size_t at = 0;
        // Walks a list separated by single spaces. For "stop next", at = 0 gives end = 4, then at
        // = 5 gives end = 9, as find returns npos and min brings it back to the size; at = 10 then
        // ends the loop. An empty list skips the loop altogether.
        while (at < s.choices.size()) {
            const std::size_t end = std::min(s.choices.find(' ', at), s.choices.size());
            std::string line =
                std::string(s.word) + " " + std::string(s.choices.substr(at, end - at));
            // A noise colour is incomplete without its percentage, while "off" stands alone.
            if (s.word == "noise" && line != "noise off") {
                line += " 10";
            }
            // The strobe is needed because a text without steps is an error in itself. It comes
            // second because timing is refused after a step.
            const session_file chosen = parse_session_text(line + "\nstrobe 10 1 S\n");
            EXPECT_EQ(all_errors(chosen), "") << line;
            at = end + 1;
        }
        EXPECT_EQ(s.sounds, s.word == "sound" || s.word == "carrier" || s.word == "volume" ||
                                s.word == "noise")
            << s.word;
    }
    // The search for the joined list checks the order and the separators too, so a statement added
    // to the table or to the message alone fails here.
    EXPECT_NE(unknown.errors[0].what.find("(the statements are " + listed + ", in lower case)"),
              std::string::npos)
        << unknown.errors[0].what;
    std::size_t at = 0;
    // The same walk over the style words, each tried as the last word of a strobe.
    while (at < STYLE_WORDS.size()) {
        const std::size_t end = std::min(STYLE_WORDS.find(' ', at), STYLE_WORDS.size());
        const std::string line = "strobe 10 1 " + std::string(STYLE_WORDS.substr(at, end - at));
        EXPECT_EQ(all_errors(parse_session_text(line)), "") << line;
        at = end + 1;
    }
}

} // namespace
