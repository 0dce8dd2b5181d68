// A stand-in for the kernel's PWM class, preloaded into the real programs by
// the tests. It stands in front of the file calls (open, write, pwrite,
// close) and makes the directory FAKE_PWM_CHIP, laid out like
// /sys/class/pwm/pwmchipN (export, unexport, npwm), behave as the kernel's:
//
// - a number written to export makes the channel's directory pwmN with its
//   files period, duty_cycle and enable ("0") and polarity ("normal"), all
//   at once, FAKE_PWM_EXPORT_DELAY_MS later (30 when unset), as a thread of
//   its own;
//   export fails with EBUSY for a channel exported already or the channel
//   FAKE_PWM_BUSY (held by a driver), and with ENODEV beyond npwm;
// - unexport removes pwmN (ENODEV when it is not exported);
// - a write to a channel's file is checked as the kernel checks it (a
//   number, or normal or inversed; a period above 0 and never below the
//   duty; a duty never above the period; nothing but a period while the
//   period is 0) and refused with EINVAL, or else kept as the file's whole
//   content, as sysfs shows it.
//
// It fails where FAKE_PWM_FAIL says: "export" (the export file cannot be
// opened: EACCES), "files" (a channel's files cannot be opened: EACCES, as
// without the udev rule), "period" (every period is refused: EINVAL).
// FAKE_PWM_DUTY_FAIL ("10:19") unplugs the chip at the duty write after the
// first 10: that write and every later one on the files open then fail with
// that errno (19, ENODEV), and the channels are gone; a chip exported again
// works. Each open for writing, each write and each close of a file of the
// chip is one line of the file FAKE_PWM_LOG, as it happens, the file named
// from the chip's directory: "open pwm0/duty_cycle", "pwm0/duty_cycle 25000"
// (" fails" after a refused one), "close pwm0/duty_cycle"; with
// FAKE_PWM_STAMPS set, each after the monotonic clock in nanoseconds. What a
// signal handler calls (writes, closes) logs without allocating.
#include "stand_in_log.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);
using write_call = ssize_t (*)(int, const void*, std::size_t);
using pwrite_call = ssize_t (*)(int, const void*, std::size_t, off_t);
using close_call = int (*)(int);

template <class Call> Call next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

struct real_calls {
    open_call open = next<open_call>("open");
    openat_call openat = next<openat_call>("openat");
    write_call write = next<write_call>("write");
    pwrite_call pwrite = next<pwrite_call>("pwrite");
    close_call close = next<close_call>("close");
};

const real_calls& real() {
    static const real_calls calls;
    return calls;
}

constexpr int MAX_FDS = 1024;
constexpr std::size_t NAME_SIZE = 64;

// The chip's files open for writing, by descriptor: their names from the
// chip's directory, and whether the chip was unplugged since they were opened.
struct open_file {
    std::atomic<bool> tracked{false};
    std::atomic<bool> stale{false};
    char name[NAME_SIZE]{};
};

open_file files[MAX_FDS];

struct settings {
    std::string chip; // canonical, without a final slash; empty: none
    int log = -1;
    bool stamps = false;
    int export_delay_ms = 30;
    long busy = -1;
    std::string fail;
    std::atomic<long> duties_left{-1}; // -1: never unplugged
    int unplug_error = 0;
};

void read_settings(settings& s) {
    if (const char* chip = std::getenv("FAKE_PWM_CHIP")) {
        char path[PATH_MAX];
        if (realpath(chip, path) != nullptr) {
            s.chip = path;
        }
    }
    s.log = open_stand_in_log("FAKE_PWM_LOG");
    s.stamps = std::getenv("FAKE_PWM_STAMPS") != nullptr;
    if (const char* delay = std::getenv("FAKE_PWM_EXPORT_DELAY_MS")) {
        s.export_delay_ms = std::atoi(delay);
    }
    if (const char* busy = std::getenv("FAKE_PWM_BUSY")) {
        s.busy = std::atol(busy);
    }
    if (const char* fail = std::getenv("FAKE_PWM_FAIL")) {
        s.fail = fail;
    }
    if (const char* unplug = std::getenv("FAKE_PWM_DUTY_FAIL");
        unplug != nullptr && std::strchr(unplug, ':') != nullptr) {
        s.duties_left = std::atol(unplug);
        s.unplug_error = std::atoi(std::strchr(unplug, ':') + 1);
    }
}

settings chosen;
std::atomic<bool> ready{false}; // the settings are read: until then every call passes through

settings& setup() { return chosen; }

// Read before main (after the settings are made, in the order of this
// file), so that nothing of it runs first in a signal handler.
const bool read_early = [] {
    real();
    read_settings(chosen);
    ready.store(true);
    return true;
}();

// Appends text to a line being built on the stack.
struct line_buffer {
    char text[256];
    std::size_t size = 0;
    void add(std::string_view part) {
        const std::size_t n = std::min(part.size(), sizeof text - 1 - size);
        std::memcpy(text + size, part.data(), n);
        size += n;
    }
    void add_number(long long value) {
        const std::to_chars_result end = std::to_chars(text + size, text + sizeof text - 1, value);
        size = static_cast<std::size_t>(end.ptr - text);
    }
};

void log_call(std::string_view what, std::string_view name, std::string_view value = {},
              bool failed = false) {
    line_buffer line;
    if (setup().stamps) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        line.add_number(static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        line.add(" ");
    }
    if (!what.empty()) {
        line.add(what);
        line.add(" ");
    }
    line.add(name);
    if (!value.empty()) {
        line.add(" ");
        line.add(value);
    }
    if (failed) {
        line.add(" fails");
    }
    line.add("\n");
    write_log_line(setup().log, line.text, line.size);
}

// A path under the chip: its whole path, built on the stack.
struct chip_path {
    char text[PATH_MAX];
    explicit chip_path(std::string_view name) {
        const std::string& chip = setup().chip;
        const std::size_t n = std::min(chip.size(), sizeof text - NAME_SIZE - 2);
        std::memcpy(text, chip.data(), n);
        text[n] = '/';
        const std::size_t m = std::min(name.size(), NAME_SIZE);
        std::memcpy(text + n + 1, name.data(), m);
        text[n + 1 + m] = '\0';
    }
};

// A file's content, as far as it is a number: -1 when it holds none.
long long number_in(std::string_view name) {
    const chip_path path(name);
    const int fd = real().open(path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[32];
    const ssize_t got = read(fd, text, sizeof text);
    real().close(fd);
    long long value = -1;
    if (got > 0) {
        std::from_chars(text, text + got, value);
    }
    return value;
}

// Replaces a file's content, as sysfs shows what was written last.
void keep(int fd, std::string_view value) {
    if (ftruncate(fd, 0) == 0) {
        char text[NAME_SIZE + 1];
        const std::size_t n = std::min(value.size(), NAME_SIZE);
        std::memcpy(text, value.data(), n);
        text[n] = '\n';
        real().pwrite(fd, text, n + 1, 0);
    }
}

void make_file(const std::string& dir, const char* name, const char* content) {
    const int fd =
        real().open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd >= 0) {
        real().write(fd, content, std::strlen(content));
        real().close(fd);
    }
}

// A channel's directory, or a file in it ("pwm3", "pwm3/period"), built on
// the stack, as a handler's unexport needs it.
chip_path channel_path(long long number, std::string_view file = {}) {
    line_buffer name;
    name.add("pwm");
    name.add_number(number);
    if (!file.empty()) {
        name.add("/");
        name.add(file);
    }
    return chip_path(std::string_view(name.text, name.size));
}

void remove_channel(long long number) {
    for (const char* file : {"polarity", "enable", "duty_cycle", "period"}) {
        unlink(channel_path(number, file).text);
    }
    rmdir(channel_path(number).text);
}

bool exported(long long number) { return access(channel_path(number).text, F_OK) == 0; }

// The number a write gives, all of it ("7", "7\n"); -1 when it is none.
long long written_number(std::string_view value) {
    long long number = -1;
    const std::from_chars_result end = std::from_chars(value.begin(), value.end(), number);
    return end.ec == std::errc{} && end.ptr == value.end() && number >= 0 ? number : -1;
}

int export_channel(std::string_view value) {
    const long long number = written_number(value);
    const long long count = number_in("npwm");
    if (number < 0) {
        return EINVAL;
    }
    if (count >= 0 && number >= count) {
        return ENODEV;
    }
    if (exported(number) || number == setup().busy) {
        return EBUSY;
    }
    // The kernel makes the directory with its files in it: they appear at once.
    const std::string dir = channel_path(number).text;
    auto make = [dir] {
        const std::string making = dir + ".making";
        mkdir(making.c_str(), 0775);
        make_file(making, "period", "0\n");
        make_file(making, "duty_cycle", "0\n");
        make_file(making, "polarity", "normal\n");
        make_file(making, "enable", "0\n");
        rename(making.c_str(), dir.c_str());
    };
    if (setup().export_delay_ms <= 0) {
        make();
    } else {
        const int delay = setup().export_delay_ms;
        std::thread([make, delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            make();
        }).detach();
    }
    return 0;
}

int unexport_channel(std::string_view value) {
    const long long number = written_number(value);
    if (number < 0 || !exported(number)) {
        return ENODEV;
    }
    remove_channel(number);
    return 0;
}

// The chip is unplugged: its channels are gone, and the files open now dead.
void unplug() {
    DIR* dir = opendir(setup().chip.c_str());
    if (dir != nullptr) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "pwm", 3) == 0) {
                remove_channel(std::atoll(entry->d_name + 3));
            }
        }
        closedir(dir);
    }
    for (open_file& file : files) {
        if (file.tracked.load()) {
            file.stale.store(true);
        }
    }
}

// A write to a channel's file (pwm0/period): 0, or the errno of a refusal.
int set_channel_file(std::string_view name, std::string_view value) {
    const std::size_t slash = name.find('/');
    const std::string_view file = name.substr(slash + 1);
    // The channel's other files, named from the chip.
    auto sibling = [&](std::string_view other) {
        char text[NAME_SIZE];
        const std::size_t n = std::min(slash + 1, NAME_SIZE - 16);
        std::memcpy(text, name.data(), n);
        std::memcpy(text + n, other.data(), other.size());
        return number_in(std::string_view(text, n + other.size()));
    };
    const long long period = sibling("period");
    if (file == "period") {
        const long long number = written_number(value);
        if (setup().fail == "period" || number <= 0 || number < sibling("duty_cycle")) {
            return EINVAL;
        }
        return 0;
    }
    if (period <= 0) {
        return EINVAL;
    }
    if (file == "duty_cycle") {
        const long long number = written_number(value);
        if (number < 0 || number > period) {
            return EINVAL;
        }
        if (setup().duties_left.load() == 0) {
            setup().duties_left.store(-1);
            unplug();
            return setup().unplug_error;
        }
        if (setup().duties_left.load() > 0) {
            setup().duties_left.fetch_sub(1);
        }
        return 0;
    }
    if (file == "enable") {
        return value == "0" || value == "1" ? 0 : EINVAL;
    }
    if (file == "polarity") {
        return value == "normal" || value == "inversed" ? 0 : EINVAL;
    }
    return 0;
}

// A write to a file of the chip, as the kernel answers it; false with errno
// set when it is refused.
bool chip_write(int fd, const void* data, std::size_t size) {
    open_file& file = files[fd];
    std::string_view value(static_cast<const char*>(data), size);
    if (!value.empty() && value.back() == '\n') {
        value.remove_suffix(1);
    }
    const std::string_view name = file.name;
    int error = 0;
    if (file.stale.load()) {
        error = setup().unplug_error;
    } else if (name == "export") {
        error = export_channel(value);
    } else if (name == "unexport") {
        error = unexport_channel(value);
    } else if (name.starts_with("pwm")) {
        error = set_channel_file(name, value);
        if (error == 0) {
            keep(fd, value);
        }
    }
    log_call("", name, value, error != 0);
    errno = error;
    return error == 0;
}

// Whether path names a file of the chip; its name from the chip's directory.
bool chip_file(const char* path, char (&name)[NAME_SIZE]) {
    const std::string& chip = setup().chip;
    char whole[PATH_MAX];
    if (chip.empty() || realpath(path, whole) == nullptr) {
        return false;
    }
    const std::string_view full = whole;
    if (!full.starts_with(chip) || full.size() <= chip.size() + 1 || full[chip.size()] != '/' ||
        full.size() - chip.size() > NAME_SIZE) {
        return false;
    }
    const std::string_view rest = full.substr(chip.size() + 1);
    std::memcpy(name, rest.data(), rest.size());
    name[rest.size()] = '\0';
    return true;
}

// Fails an open where FAKE_PWM_FAIL says; false with errno set.
bool may_open(std::string_view name) {
    if ((name == "export" && setup().fail == "export") ||
        (name.starts_with("pwm") && setup().fail == "files")) {
        errno = EACCES;
        return false;
    }
    return true;
}

int opened(int fd, const char* path, int flags) {
    if (!ready.load() || fd < 0 || fd >= MAX_FDS || (flags & O_ACCMODE) == O_RDONLY) {
        return fd;
    }
    open_file& file = files[fd];
    if (!chip_file(path, file.name)) {
        return fd;
    }
    if (!may_open(file.name)) {
        const int error = errno;
        real().close(fd);
        errno = error;
        return -1;
    }
    file.stale.store(false);
    file.tracked.store(true);
    log_call("open", file.name);
    return fd;
}

bool is_tracked(int fd) {
    return ready.load() && fd >= 0 && fd < MAX_FDS && files[fd].tracked.load();
}

mode_t mode_of(int flags, va_list& rest) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return opened(real().open(path, flags, mode), path, flags);
}

int __open_2(const char* path, int flags) { return opened(real().open(path, flags), path, flags); }

int openat(int dir, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    const int fd = real().openat(dir, path, flags, mode);
    // Only paths the chip's files can be told by: absolute, or from here.
    return dir == AT_FDCWD || path[0] == '/' ? opened(fd, path, flags) : fd;
}

ssize_t write(int fd, const void* data, std::size_t size) {
    if (!is_tracked(fd)) {
        return real().write(fd, data, size);
    }
    return chip_write(fd, data, size) ? static_cast<ssize_t>(size) : -1;
}

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (!is_tracked(fd)) {
        return real().pwrite(fd, data, size, offset);
    }
    return chip_write(fd, data, size) ? static_cast<ssize_t>(size) : -1;
}

int close(int fd) {
    if (is_tracked(fd)) {
        files[fd].tracked.store(false);
        log_call("close", files[fd].name);
    }
    return real().close(fd);
}

// The large-file names of the same calls, which are the same calls where
// off_t is 64 bits (a 32-bit build would need calls of their own).
static_assert(sizeof(off_t) == 8);
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));
ssize_t pwrite64(int fd, const void* data, std::size_t size, off_t offset)
    __attribute__((alias("pwrite")));

} // extern "C"
