// pulsarion-import: turns a .sbg session of the binaural tone generators into
// a session file, and says on standard error what it carried and what not.
#include "options.h"
#include "sbg.h"
#include "session_file.h"
#include "text.h"
#include "text_file.h"

#include <sys/stat.h>

namespace {

// clang-format off
constexpr option_row OPTIONS[] = {
    // name       value        help
    {"output",    "OUT",       "write the session to OUT (also -o OUT); default: FILE\n"
                               "with .session in place of .sbg"},
    {"style",     "A|S",       "flash the eyes alternating or simultaneous (default S)"},
    {"timing",    "exact|classic",
                               "the session's timing (default exact)"},
    {"length",    "DURATION",  "how long a session lasts whose FILE sets no end\n"
                               "(seconds, M:SS or H:MM:SS; default 1:00:00)"},
    HELP_OPTION,
    VERSION_OPTION,
};
// clang-format on

constexpr std::string_view MORE =
    "Reads FILE (a .sbg file) and writes a session whose light follows its beat.\n"
    "Says on standard error, line by line, what was carried and what left out.\n"
    "Exit status: 0 when the session was written, 2 when it was not.\n";

// Shown in the usage text and handed to read_command_line as well, so both name FILE ahead of the
// options.
constexpr std::string_view SYNOPSIS = "FILE [OPTION]...";

// The arguments with -o as --output and FILE taken out.
bool split_arguments(int argc, char** argv, std::vector<char*>& options, std::string& file,
                     std::string& problem) {
    // Static because options keeps a pointer to it that is still read after this function has
    // returned.
    static char output[] = "--output";
    // options keeps the shape of argv, the program's name first, as read_command_line is given it
    // in argv's place.
    options.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-o") {
            options.push_back(output);
            if (i + 1 < argc) {
                options.push_back(argv[++i]);
            }
        } else if (arg.starts_with("--")) {
            options.push_back(argv[i]);
            // A value in a word of its own has to travel with its option, or it would be taken for
            // FILE: in "--style A in.sbg" the A goes to options and in.sbg becomes file. An option
            // that gains a value in OPTIONS must be named here too.
            const bool takes_value =
                arg.find('=') == std::string_view::npos &&
                (arg == "--output" || arg == "--style" || arg == "--timing" || arg == "--length");
            if (takes_value && i + 1 < argc) {
                options.push_back(argv[++i]);
            }
        } else if (file.empty() && !arg.empty() && arg != "-") {
            file = arg;
        } else {
            // Reached by a second plain word, an empty one or a lone "-".
            problem = "unexpected argument '" + std::string(arg) + "'";
            return false;
        }
    }
    return true;
}

// Returns the exit status for "nothing written", so a caller can say why and leave main in one
// statement.
int fail(std::string_view program, const std::string& what) {
    write_error(std::string(program) + ": " + what + "\n");
    return 2;
}

// Whether out names the file at in (the same file, or a link to it).
bool same_file(const std::string& in, const std::string& out) {
    struct stat a {};
    struct stat b {};
    // Device and inode together identify a file, and stat follows links. When either call fails,
    // as for an output that does not exist yet, the answer is false.
    return stat(in.c_str(), &a) == 0 && stat(out.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

// Each step can end the run before anything is written: arguments, option values, reading, the
// same-file check, the import itself. replace_text_file comes last, so a failure before it leaves
// an existing output as it was.
int main(int argc, char** argv) {
    std::vector<char*> options;
    std::string file, problem;
    const std::string_view program = program_name(argc > 0 ? argv[0] : nullptr, "pulsarion-import");
    const std::string usage = usage_text(program, OPTIONS, MORE, SYNOPSIS);
    if (argc < 1 || !split_arguments(argc, argv, options, file, problem)) {
        return usage_error(program, problem, usage);
    }
    int status = 0;
    const auto line = read_command_line(static_cast<int>(options.size()), options.data(),
                                        "pulsarion-import", OPTIONS, MORE, status, SYNOPSIS);
    if (!line) {
        return status;
    }
    if (file.empty()) {
        return usage_error(program, "no FILE to import", usage);
    }
    sbg::writing how;
    if (auto style = last_value(line->given, "style")) {
        if (*style != "A" && *style != "S" && *style != "a" && *style != "s") {
            return usage_error(program, "--style is A or S, not " + quoted(*style), usage);
        }
        // Clearing bit 0x20 makes an ASCII letter upper case: 'a' (0x61) becomes 'A' (0x41). Only
        // the four letters tested above get here.
        how.style = static_cast<char>((*style)[0] & ~0x20);
    }
    if (auto timing = last_value(line->given, "timing")) {
        if (*timing != "exact" && *timing != "classic") {
            return usage_error(program, "--timing is exact or classic, not " + quoted(*timing),
                               usage);
        }
        how.exact = *timing == "exact";
    }
    sbg::reading reading;
    if (auto length = last_value(line->given, "length")) {
        const std::optional<float> seconds = duration_seconds(*length);
        // Zero is refused and exactly 24 hours is allowed.
        if (!seconds || *seconds <= 0 || *seconds > 24 * 60 * 60) {
            return usage_error(program,
                               "--length is a duration of more than 0 and at most 24 hours "
                               "(seconds, M:SS or H:MM:SS), not " +
                                   quoted(*length),
                               usage);
        }
        reading.length_s = *seconds;
        reading.length_given = true;
    }
    std::string out = std::string(last_value(line->given, "output").value_or(""));
    // An empty --output counts as none given. "night.sbg" then becomes "night.session", and
    // "night.txt" becomes "night.txt.session".
    if (out.empty()) {
        out = file.ends_with(".sbg") ? file.substr(0, file.size() - 4) : file;
        out += ".session";
    }
    std::string text;
    if (!sbg::read_sbg_file(file.c_str(), text, problem)) {
        return fail(program, quoted(file) + ": " + problem);
    }
    // Without this, "-o in.sbg" or a link to the input would replace the very file being imported.
    if (same_file(file, out)) {
        return fail(program, quoted(out) + " is the file being imported: nothing written");
    }
    const sbg::import_result result = sbg::import_sbg(text, reading);
    // Written before usable is looked at, because for a schedule that cannot be used the notes
    // hold the reason.
    write_error(sbg::report_lines(file, result.notes));
    if (!result.usable) {
        return fail(program, quoted(file) + ": no usable schedule; nothing written");
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    how.source = file.substr(file.rfind('/') + 1);
    how.comments = result.comments;
    std::string why;
    if (!replace_text_file(out.c_str(), sbg::session_text(result.plan, how), why)) {
        return fail(program, quoted(out) + ": cannot write it: " + why);
    }
    return 0;
}
