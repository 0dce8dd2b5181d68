// Session files on any bytes. A file that is accepted has steps and no
// errors; written out again in a canonical form (every number in its
// shortest exact writing, the durations whole or decimal, styles and the
// Esc rule spelled out) it reads back into the same title, heading, Esc rule
// and steps. A file that is refused gives at least one error, each on a line
// of the file, with a message that prints as one plain line. And the reader
// of files, which takes its input in chunks, reads the same as the reader of
// text.
#include "session_file.h"
#include "fuzz_check.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// The shortest decimal writing that reads back as the same float.
std::string decimal(float value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    FUZZ_CHECK(error == std::errc{});
    return {text, end};
}

// Whole seconds as H:MM:SS (or M:SS below an hour), the rest as decimals.
std::string duration(float seconds) {
    const auto whole = static_cast<long>(seconds);
    if (static_cast<float>(whole) != seconds) {
        return decimal(seconds);
    }
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

std::string canonical(const session_file& session) {
    std::string text = "# written out again\n";
    if (!session.title.empty()) {
        text += "title " + session.title + "\n";
    }
    text += session.stops_on_abort ? "esc stop\n" : "esc next\n";
    for (const session_step& step : session.steps) {
        const char* style = step.style == 'A' ? "alternating" : "simultaneous";
        if (step.kind == step_kind::strobe) {
            text += "strobe " + decimal(step.from) + "Hz " + duration(step.seconds) + " " + style;
        } else {
            text += "slip " + decimal(step.from) + " " + decimal(step.to) + " " +
                    duration(step.seconds) + " " + style;
        }
        text += "\n";
    }
    return text;
}

int line_count(std::string_view text) {
    int lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines + (text.empty() || text.ends_with('\n') ? 0 : 1);
}

bool plain_line(const std::string& message) {
    for (char c : message) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return !message.empty();
}

bool same_session(const session_file& a, const session_file& b) {
    return a.title == b.title && a.heading == b.heading && a.stops_on_abort == b.stops_on_abort &&
           a.steps == b.steps;
}

bool same_errors(const session_file& a, const session_file& b) {
    if (a.errors.size() != b.errors.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.errors.size(); ++i) {
        if (a.errors[i].line != b.errors[i].line || a.errors[i].what != b.errors[i].what) {
            return false;
        }
    }
    return true;
}

// The file the reader of files reads, in memory where possible.
const std::string& file_name() {
    static const std::string name = [] {
        std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        return base + "/pulsarion-fuzz-" + std::to_string(getpid()) + ".session";
    }();
    return name;
}

session_file read_as_a_file(std::string_view text) {
    std::FILE* file = std::fopen(file_name().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    FUZZ_CHECK(std::fclose(file) == 0);
    session_file read = read_session_file(file_name().c_str());
    std::remove(file_name().c_str());
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const session_file read = parse_session_text(text);

    const session_file from_file = read_as_a_file(text);
    FUZZ_CHECK(same_errors(from_file, read));
    FUZZ_CHECK(same_session(from_file, read));

    if (read.errors.empty()) {
        FUZZ_CHECK(!read.steps.empty());
        FUZZ_CHECK(read.heading.empty() == read.title.empty());
        for (const session_step& step : read.steps) {
            FUZZ_CHECK(step.from >= SESSION_MIN_HZ && step.from <= MAX_FLASH_HZ);
            FUZZ_CHECK(step.to >= SESSION_MIN_HZ && step.to <= MAX_FLASH_HZ);
            FUZZ_CHECK(step.kind == step_kind::slip || step.to == step.from);
            FUZZ_CHECK(step.seconds > 0 && step.seconds <= SESSION_MAX_SECONDS);
            FUZZ_CHECK(step.style == 'A' || step.style == 'S');
        }
        const session_file again = parse_session_text(canonical(read));
        FUZZ_CHECK(again.errors.empty());
        FUZZ_CHECK(same_session(again, read));
        return 0;
    }

    FUZZ_CHECK(read.steps.empty());
    const int lines = std::max(line_count(text), 1);
    for (const session_error& e : read.errors) {
        FUZZ_CHECK(e.line >= 1 && e.line <= lines);
        FUZZ_CHECK(plain_line(e.what));
    }
    const std::string shown = error_lines("f", read.errors);
    std::size_t at = 0;
    for (const session_error& e : read.errors) {
        const std::string start = "f:" + std::to_string(e.line) + ": ";
        FUZZ_CHECK(shown.compare(at, start.size(), start) == 0);
        at = shown.find('\n', at);
        FUZZ_CHECK(at != std::string::npos);
        ++at;
    }
    FUZZ_CHECK(at == shown.size());
    return 0;
}
