// A stand-in for libgpiod (v1), preloaded into the real programs by the
// tests. It has one chip, gpiochip0 (path /dev/gpiochip0, number 0, label
// fake-gpio) of FAKE_GPIOD_LINES lines (32 when unset); it fails where
// FAKE_GPIOD_FAIL says ("open": no permission; "request": not permitted);
// FAKE_GPIOD_BUSY ("27=spi0 CS1", or "27=" for a holder without a name)
// makes a line busy; FAKE_GPIOD_SET_FAIL ("10:19") makes every setting after
// the first 10 fail with that errno (19, ENODEV: the adapter unplugged) until
// the lines are requested again (plugged in again); FAKE_GPIOD_SET_STALL
// ("5:12000") holds the 5th setting up for 12 ms after it; and it appends one line
// per call that opens, requests, sets, releases or closes to the file
// FAKE_GPIOD_LOG, as it happens.
//
// Lines requested for edge events are a light sensor's: FAKE_GPIOD_SENSE
// ("5=17,6=27") makes line 5 see the LED on output line 17 and line 6 the one
// on 27, and a line it does not name sees nothing. Each change of the output
// shows on the input FAKE_GPIOD_SENSE_LATENCY_US later (0 when unset), off by
// up to FAKE_GPIOD_SENSE_JITTER_US either way (pseudo-random, the same from
// run to run, never before the change); FAKE_GPIOD_SENSE_DROP percent of the
// flashes go unseen (both their edges: the n-th flash of a line when n times
// the share reaches a new whole number), and FAKE_GPIOD_SENSE_EXTRA percent
// are followed by a flicker (lit 100 us, 500 us after the dark edge);
// FAKE_GPIOD_SENSE_LOW=1 makes the lines low while lit, as a module whose
// output falls in light. Each event is stamped on CLOCK_MONOTONIC with its
// time and can be waited for and read once that time has come, as the
// kernel's. Waits and reads are not logged.
#include "stand_in_log.h"
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <gpiod.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

// FAKE_GPIOD_SET_STALL=N:US holds the N-th set (from 1) up for US
// microseconds after the lines have changed, as a machine that takes the
// processor away between a write and the clock read after it.
void stall_after_set() {
    static const char* stall = std::getenv("FAKE_GPIOD_SET_STALL");
    static long sets = 0;
    if (stall == nullptr || std::strchr(stall, ':') == nullptr || ++sets != std::atol(stall)) {
        return;
    }
    const long us = std::atol(std::strchr(stall, ':') + 1);
    const timespec pause{us / 1'000'000, us % 1'000'000 * 1000};
    nanosleep(&pause, nullptr);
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

constexpr std::int64_t NS_PER_US = 1000;
constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr unsigned NO_LINE = ~0u;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * NS_PER_S + t.tv_nsec;
}

double number_of(const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr ? std::atof(text) : 0;
}

struct sense_event {
    std::int64_t at_ns;
    bool high;
};

// One input line of a sensor, and the output line whose light it sees.
struct sensed_line {
    unsigned input = 0;
    unsigned output = NO_LINE;
    std::deque<sense_event> pending; // in time order, read or not
    bool level = false;              // after the events read
    std::int64_t last_ns = 0;        // the latest event made
    unsigned long flashes = 0;
    bool unseen = false; // the flash now lit is dropped
};

struct sensing {
    std::mutex lock;
    std::vector<sensed_line> lines;
    std::map<unsigned, int> outputs; // each output line's value
    std::int64_t latency_ns = 0;
    std::int64_t jitter_ns = 0;
    double drop_percent = 0;
    double extra_percent = 0;
    bool low = false; // lit is low
    std::uint64_t random = 0x9e3779b97f4a7c15ULL;
};

sensing& sense() {
    static sensing* made = [] {
        auto* s = new sensing;
        s->latency_ns = static_cast<std::int64_t>(number_of("FAKE_GPIOD_SENSE_LATENCY_US") * 1000);
        s->jitter_ns = static_cast<std::int64_t>(number_of("FAKE_GPIOD_SENSE_JITTER_US") * 1000);
        s->drop_percent = number_of("FAKE_GPIOD_SENSE_DROP");
        s->extra_percent = number_of("FAKE_GPIOD_SENSE_EXTRA");
        s->low = number_of("FAKE_GPIOD_SENSE_LOW") != 0;
        // "IN=OUT,IN=OUT"
        const char* pairs = std::getenv("FAKE_GPIOD_SENSE");
        for (const char* at = pairs; at != nullptr && *at != '\0';) {
            char* end = nullptr;
            sensed_line line;
            line.input = static_cast<unsigned>(std::strtoul(at, &end, 10));
            if (*end == '=') {
                line.output = static_cast<unsigned>(std::strtoul(end + 1, &end, 10));
            }
            line.level = s->low;
            s->lines.push_back(line);
            at = *end == ',' ? end + 1 : nullptr;
        }
        return s;
    }();
    return *made;
}

sensed_line* sensed(unsigned input) {
    for (sensed_line& line : sense().lines) {
        if (line.input == input) {
            return &line;
        }
    }
    return nullptr;
}

// Whether the n-th of a line's flashes is one of percent of them.
bool one_of(unsigned long n, double percent) {
    const auto share = [percent](unsigned long k) {
        return static_cast<unsigned long>(static_cast<double>(k) * percent / 100);
    };
    return percent > 0 && n > 0 && share(n) > share(n - 1);
}

std::int64_t delay(sensing& s) {
    std::int64_t off = 0;
    if (s.jitter_ns > 0) {
        s.random = s.random * 6364136223846793005ULL + 1442695040888963407ULL;
        off = static_cast<std::int64_t>((s.random >> 11) %
                                        static_cast<std::uint64_t>(2 * s.jitter_ns + 1)) -
              s.jitter_ns;
    }
    return std::max<std::int64_t>(s.latency_ns + off, 0);
}

void add_event(sensing& s, sensed_line& line, std::int64_t at_ns, bool lit) {
    line.last_ns = std::max(at_ns, line.last_ns + 1); // the kernel's events come in order
    line.pending.push_back({line.last_ns, lit != s.low});
}

// The light of an output line changed at now_ns: what its sensors see of it.
void light_changed(sensing& s, unsigned output, bool lit, std::int64_t at_ns) {
    for (sensed_line& line : s.lines) {
        if (line.output != output) {
            continue;
        }
        if (lit) {
            line.unseen = one_of(++line.flashes, s.drop_percent);
            if (!line.unseen) {
                add_event(s, line, at_ns + delay(s), true);
            }
        } else if (line.unseen) {
            line.unseen = false;
        } else {
            add_event(s, line, at_ns + delay(s), false);
            if (one_of(line.flashes, s.extra_percent)) {
                const std::int64_t flicker = line.last_ns + 500 * NS_PER_US;
                add_event(s, line, flicker, true);
                add_event(s, line, flicker + 100 * NS_PER_US, false);
            }
        }
    }
}

// Set only while this thread holds the sensing lock: a signal handler that
// sets the lines then (to darken them) leaves the sensors alone.
thread_local bool sensing_now = false;

void lines_set(const gpiod_line_bulk* bulk, const int* vals) {
    if (std::getenv("FAKE_GPIOD_SENSE") == nullptr || sensing_now) {
        return;
    }
    const std::int64_t at = now_ns();
    sensing& s = sense();
    sensing_now = true;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (unsigned i = 0; i < bulk->num_lines; ++i) {
            const unsigned offset = bulk->lines[i]->offset;
            int& was = s.outputs[offset];
            if (was != vals[i]) {
                was = vals[i];
                light_changed(s, offset, vals[i] != 0, at);
            }
        }
    }
    sensing_now = false;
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
    lines_set(bulk, vals);
    stall_after_set();
    return 0;
}

int gpiod_line_request_both_edges_events(gpiod_line* line, const char* consumer) {
    log_line("request " + std::to_string(line->offset) + " events " +
             (consumer != nullptr ? consumer : "null"));
    if (line->requested || busy_line() == static_cast<long>(line->offset)) {
        errno = EBUSY;
        return -1;
    }
    if (fails("request")) {
        errno = EPERM;
        return -1;
    }
    line->requested = true;
    sensing& s = sense();
    std::lock_guard<std::mutex> hold(s.lock);
    if (sensed(line->offset) == nullptr) {
        sensed_line dark;
        dark.input = line->offset;
        dark.level = s.low;
        s.lines.push_back(dark);
    }
    return 0;
}

int gpiod_line_get_value(gpiod_line* line) {
    sensing& s = sense();
    std::lock_guard<std::mutex> hold(s.lock);
    const sensed_line* input = sensed(line->offset);
    if (input == nullptr) {
        return s.outputs[line->offset];
    }
    bool level = input->level;
    const std::int64_t now = now_ns();
    for (const sense_event& e : input->pending) {
        if (e.at_ns > now) {
            break;
        }
        level = e.high;
    }
    return level ? 1 : 0;
}

int gpiod_line_event_wait_bulk(gpiod_line_bulk* bulk, const timespec* timeout,
                               gpiod_line_bulk* event_bulk) {
    const std::int64_t deadline =
        now_ns() + std::int64_t{timeout->tv_sec} * NS_PER_S + timeout->tv_nsec;
    sensing& s = sense();
    for (;;) {
        std::int64_t next = deadline;
        const std::int64_t now = now_ns();
        {
            std::lock_guard<std::mutex> hold(s.lock);
            gpiod_line_bulk_init(event_bulk);
            for (unsigned i = 0; i < bulk->num_lines; ++i) {
                const sensed_line* input = sensed(bulk->lines[i]->offset);
                if (input == nullptr || input->pending.empty()) {
                    continue;
                }
                if (input->pending.front().at_ns <= now) {
                    gpiod_line_bulk_add(event_bulk, bulk->lines[i]);
                } else {
                    next = std::min(next, input->pending.front().at_ns);
                }
            }
        }
        if (event_bulk->num_lines > 0) {
            return 1;
        }
        if (now >= deadline) {
            return 0;
        }
        // Events made while asleep are looked for at least every millisecond.
        next = std::min(next, now + 1'000'000);
        const timespec at{static_cast<time_t>(next / NS_PER_S), static_cast<long>(next % NS_PER_S)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
}

int gpiod_line_event_read(gpiod_line* line, gpiod_line_event* event) {
    sensing& s = sense();
    std::lock_guard<std::mutex> hold(s.lock);
    sensed_line* input = sensed(line->offset);
    if (input == nullptr || input->pending.empty() || input->pending.front().at_ns > now_ns()) {
        errno = EAGAIN;
        return -1;
    }
    const sense_event e = input->pending.front();
    input->pending.pop_front();
    input->level = e.high;
    event->ts = {static_cast<time_t>(e.at_ns / NS_PER_S), static_cast<long>(e.at_ns % NS_PER_S)};
    event->event_type = e.high ? GPIOD_LINE_EVENT_RISING_EDGE : GPIOD_LINE_EVENT_FALLING_EDGE;
    return 0;
}

void gpiod_line_release(gpiod_line* line) {
    log_line("release " + std::to_string(line->offset));
    line->requested = false;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    log_numbers("release", nullptr, bulk, "");
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        bulk->lines[i]->requested = false;
    }
}

} // extern "C"
