// A .sbg file read from disk, bounded, for pulsarion-import and the player.
#include "sbg.h"

#include "text_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sbg {

// Reads a .sbg file whole into memory, up to a fixed size, and can carry it on to the text of a
// session without writing anything to disk. import_sbg_file builds on read_sbg_file, then runs the
// import with its default settings and turns the timeline into text. Both return false with the
// reason in problem.
bool read_sbg_file(const char* path, std::string& text, std::string& problem) {
    bool not_regular = false;
    std::FILE* file = open_regular(path, &not_regular);
    if (file == nullptr) {
        problem = not_regular ? "not a regular file"
                              : std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    text.clear();
    std::array<char, 65536> chunk;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0) {
            break;
        }
        // Tested before appending, so text never grows past the limit.
        if (text.size() + got > LARGEST_SBG_FILE) {
            std::fclose(file);
            problem = "larger than 4 MiB, no .sbg file";
            return false;
        }
        text.append(chunk.data(), got);
    }
    const bool failed = std::ferror(file) != 0;
    // fread gives 0 at the end and on an error alike. errno is saved before fclose can change it.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        problem = std::string("cannot read it: ") + std::strerror(error);
        return false;
    }
    return true;
}

bool import_sbg_file(const char* path, imported_file& out, std::string& problem) {
    std::string text;
    if (!read_sbg_file(path, text, problem)) {
        return false;
    }
    const import_result result = import_sbg(text);
    // Filled in before the test, so the caller has the report even when this returns false.
    out.report = report_lines(path, result.notes);
    if (!result.usable) {
        problem = "no usable schedule";
        return false;
    }
    writing how;
    const std::string_view name = path;
    how.source = name.substr(name.rfind('/') + 1);
    how.comments = result.comments;
    out.session = session_text(result.plan, how);
    return true;
}

bool is_sbg_name(std::string_view path) {
    if (path.size() < 4) {
        return false;
    }
    std::string_view end = path.substr(path.size() - 4);
    // Setting bit 0x20 folds ASCII letters to lower case.
    return end[0] == '.' && (end[1] | 0x20) == 's' && (end[2] | 0x20) == 'b' &&
           (end[3] | 0x20) == 'g';
}

} // namespace sbg
