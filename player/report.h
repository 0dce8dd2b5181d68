// Session files from the command line: --check's report on one (the
// report's text is sessions' check_report.h), and running one as the menu
// runs a built-in program.
#pragma once

#include "session_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace player {

// The session file at path, read and checked; nothing when it is bad, with
// its errors reported on standard error.
std::optional<session_file> good_session_file(const char* path);

// player --session FILE [--countdown N]: runs a good file as the menu runs a
// built-in program, after the countdown (asked for when countdown is empty).
int session_command(const session_file& file, std::optional<std::int16_t> countdown);

// player --check FILE: the report on a good file, on standard output.
int check_command(const session_file& file);

// player --plan FILE: the plan of a good file as one JSON object on
// standard output (session_plan_json).
int plan_command(const session_file& file);

} // namespace player
