// Session files from the command line: run one, or check it and tell what it
// does.
#include "report.h"

#include "check_report.h"
#include "console.h"
#include "follow.h"
#include "platform.h"
#include "programs.h"
#include "sbg.h"
#include "strobe.h"
#include "text.h"
#include "text_file.h"

#include <unistd.h>

namespace player {

namespace {

// A .sbg file imported as pulsarion-import does it, its report on standard
// error, and the session it makes read as a session file.
session_file imported_session(const char* path) {
    session_file file;
    sbg::imported_file imported;
    std::string problem;
    const bool usable = sbg::import_sbg_file(path, imported, problem);
    write_error(imported.report);
    if (!usable) {
        file.errors.push_back({0, problem});
        return file;
    }
    return parse_session_text(imported.session);
}

} // namespace

std::optional<session_file> good_session_file(const char* path) {
    session_file file = sbg::is_sbg_name(path) ? imported_session(path) : read_session_file(path);
    if (!file.errors.empty()) {
        write_error(error_lines(path, file.errors, file.more_errors));
        return std::nullopt;
    }
    return file;
}

int session_command(const session_file& file, std::optional<std::int16_t> countdown) {
    follow_session(file);
    all_off();
    load_channels(pair);
    int start = 1;
    if (!countdown) {
        start = count_down();
    } else if (*countdown != 0) {
        start = count_down_from(*countdown);
    }
    if (start == 0) {
        // The key that cancelled is not left for the shell.
        while (key_waiting()) {
            read_key();
        }
        print_text("\n");
        return 0;
    }
    run_session(file.program());
    return 0;
}

int check_command(const session_file& file) {
    write_all(STDOUT_FILENO, session_report(file));
    return 0;
}

int plan_command(const session_file& file) {
    write_all(STDOUT_FILENO, session_plan_json(file)->dump() + "\n");
    return 0;
}

} // namespace player
