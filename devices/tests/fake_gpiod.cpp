// A stand-in for libgpiod (v1), preloaded into the real programs by the
// tests. It has one chip, gpiochip0 (path /dev/gpiochip0, number 0, label
// fake-gpio) of FAKE_GPIOD_LINES lines (32 when unset); it fails where
// FAKE_GPIOD_FAIL says ("open": no permission; "request": not permitted);
// FAKE_GPIOD_BUSY ("27=spi0 CS1", or "27=" for a holder without a name)
// makes a line busy; FAKE_GPIOD_SET_FAIL ("10:19") makes every setting after
// the first 10 fail with that errno (19, ENODEV: the adapter unplugged) until
// the lines are requested again (plugged in again); and it appends one line
// per call that opens, requests, sets, releases or closes to the file
// FAKE_GPIOD_LOG, as it happens.
#include "stand_in_log.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gpiod.h>
#include <string>

struct gpiod_chip {
    unsigned num_lines;
    gpiod_line* lines;
};

struct gpiod_line {
    unsigned offset;
    bool requested;
};

namespace {

int log_fd() {
    static const int fd = open_stand_in_log("FAKE_GPIOD_LOG");
    return fd;
}

void log_line(std::string line) {
    line += '\n';
    write_log_line(log_fd(), line.data(), line.size());
}

// The calls that a signal handler makes (setting and releasing the lines)
// log from the stack: "set 0,1", "release 17,27".
void log_numbers(const char* what, const int* numbers, const gpiod_line_bulk* offsets,
                 const char* tail) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s ", what);
    const unsigned count = offsets->num_lines;
    for (unsigned i = 0; i < count && n < 120; ++i) {
        const long number = numbers != nullptr ? numbers[i] : offsets->lines[i]->offset;
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                           i > 0 ? ",%ld" : "%ld", number);
    }
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%s\n", tail);
    write_log_line(log_fd(), line, static_cast<std::size_t>(n));
}

// Settings that still succeed, and the errno of those after them.
struct set_failure {
    long left = -1; // -1: they never fail
    int error = 0;
};

set_failure& failure() {
    static set_failure f = [] {
        set_failure made;
        const char* fail = std::getenv("FAKE_GPIOD_SET_FAIL");
        if (fail != nullptr && std::strchr(fail, ':') != nullptr) {
            made.left = std::atol(fail);
            made.error = std::atoi(std::strchr(fail, ':') + 1);
        }
        return made;
    }();
    return f;
}

bool fails(const char* step) {
    const char* fail = std::getenv("FAKE_GPIOD_FAIL");
    return fail != nullptr && std::strcmp(fail, step) == 0;
}

// The busy line and its holder: -1 when no line is busy.
long busy_line(std::string* holder = nullptr) {
    const char* busy = std::getenv("FAKE_GPIOD_BUSY");
    if (busy == nullptr || *busy == '\0') {
        return -1;
    }
    const char* equals = std::strchr(busy, '=');
    if (holder != nullptr) {
        *holder = equals != nullptr ? equals + 1 : "";
    }
    return std::strtol(busy, nullptr, 10);
}

std::string offsets(const gpiod_line_bulk* bulk) {
    std::string text;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(bulk->lines[i]->offset);
    }
    return text;
}

std::string values(const int* values, unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += values != nullptr ? std::to_string(values[i]) : "null";
    }
    return text;
}

} // namespace

extern "C" {

gpiod_chip* gpiod_chip_open_lookup(const char* descr) {
    log_line(std::string("open ") + descr);
    std::string name = descr;
    if (name != "gpiochip0" && name != "/dev/gpiochip0" && name != "0" && name != "fake-gpio") {
        errno = ENOENT;
        return nullptr;
    }
    if (fails("open")) {
        errno = EACCES;
        return nullptr;
    }
    const char* count = std::getenv("FAKE_GPIOD_LINES");
    auto* chip = new gpiod_chip{};
    chip->num_lines = count != nullptr ? static_cast<unsigned>(std::atoi(count)) : 32;
    chip->lines = new gpiod_line[chip->num_lines];
    for (unsigned i = 0; i < chip->num_lines; ++i) {
        chip->lines[i] = {i, false};
    }
    return chip;
}

void gpiod_chip_close(gpiod_chip* chip) {
    log_line("close");
    delete[] chip->lines;
    delete chip;
}

const char* gpiod_chip_name(gpiod_chip*) { return "gpiochip0"; }

const char* gpiod_chip_label(gpiod_chip*) { return "fake-gpio"; }

unsigned gpiod_chip_num_lines(gpiod_chip* chip) { return chip->num_lines; }

gpiod_line* gpiod_chip_get_line(gpiod_chip* chip, unsigned offset) {
    log_line("line " + std::to_string(offset));
    if (offset >= chip->num_lines) {
        errno = EINVAL;
        return nullptr;
    }
    return &chip->lines[offset];
}

unsigned gpiod_line_offset(gpiod_line* line) { return line->offset; }

int gpiod_line_update(gpiod_line*) { return 0; }

bool gpiod_line_is_used(gpiod_line* line) {
    return line->requested || busy_line() == static_cast<long>(line->offset);
}

const char* gpiod_line_consumer(gpiod_line* line) {
    static std::string holder;
    if (busy_line(&holder) == static_cast<long>(line->offset)) {
        return holder.empty() ? nullptr : holder.c_str();
    }
    return line->requested ? "pulsarion" : nullptr;
}

int gpiod_line_request_bulk_output(gpiod_line_bulk* bulk, const char* consumer,
                                   const int* default_vals) {
    log_line("request " + offsets(bulk) + " output " + (consumer != nullptr ? consumer : "null") +
             " " + values(default_vals, bulk->num_lines));
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (bulk->lines[i]->requested || busy_line() == static_cast<long>(bulk->lines[i]->offset)) {
            errno = EBUSY;
            return -1;
        }
    }
    if (fails("request")) {
        errno = EPERM;
        return -1;
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        bulk->lines[i]->requested = true;
    }
    if (failure().left == 0) {
        failure().left = -1; // plugged in again
    }
    return 0;
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* vals) {
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (!bulk->lines[i]->requested) {
            log_numbers("set", vals, bulk, " on lines not requested");
            errno = EPERM;
            return -1;
        }
    }
    if (failure().left == 0) {
        log_numbers("set", vals, bulk, " fails");
        errno = failure().error;
        return -1;
    }
    if (failure().left > 0) {
        --failure().left;
    }
    log_numbers("set", vals, bulk, "");
    return 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    log_numbers("release", nullptr, bulk, "");
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        bulk->lines[i]->requested = false;
    }
}

} // extern "C"
