// For the stand-in libraries: the log that a variable names, opened once for
// appending, and each line written with one write(2) as the call happens, so
// that a call made from a signal handler, or just before the program is
// killed, is never lost.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The log's descriptor, or -1 when the variable is not set.
inline int open_stand_in_log(const char* variable) {
    const char* name = std::getenv(variable);
    return name != nullptr ? open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

inline void write_log_line(int fd, const char* line, std::size_t size) {
    if (fd >= 0 && write(fd, line, size) < 0) {
        return; // a test that finds the line missing says so
    }
}
