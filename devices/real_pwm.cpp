// Real PWM channels through the kernel's PWM class (/sys/class/pwm/pwmchipN,
// or a directory laid out like one), with plain POSIX file calls; every file
// call is in this file. At the first data write each channel is exported
// (one exported already is taken over), its files are waited for (the kernel
// makes them at once, udev hands them to the group a moment later), and it
// is set to the carrier's period, normal polarity and enabled, at duty 0. Its
// duty_cycle, period and enable files are kept open until the program ends;
// a flash edge is then one duty_cycle write for each channel that changes.
// At the end each channel is set to duty 0, disabled and unexported, also
// from a signal handler: there only writes to the files already open, and
// their closing, run.
#include "pwm_channels.h"
#include "real_devices.h"
#include "text.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t FILES_PATIENCE_NS = 2'000'000'000; // for udev to hand the files over
constexpr long FILES_POLL_NS = 5'000'000;

// A channel's files that stay open: -1 when closed.
struct channel_files {
    std::atomic<int> duty{-1};
    std::atomic<int> period{-1};
    std::atomic<int> enable{-1};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

struct real_pwm {
    channel_files files[MAX_PWM_CHANNELS];
    unsigned numbers[MAX_PWM_CHANNELS]{};
    // Exported (or taken over) and not yet given back, for the handlers too.
    std::atomic<bool> claimed[MAX_PWM_CHANNELS]{};
    std::atomic<int> unexport{-1};
    // The channels are set up and the duties last written, which the
    // handlers write again after a stop.
    std::atomic<bool> held{false};
    std::atomic<std::uint32_t> duty[MAX_PWM_CHANNELS]{};
    pwm_router router; // open once the channels are set up

    // Gives the channels back at the end of the run, dark; writes after that
    // are dropped.
    ~real_pwm();
};

real_pwm pwm; // set up before main, given back after it

// Writes text at the start of the file, as sysfs takes it: 0 or the errno.
int write_text(int fd, const char* text, std::size_t size) {
    while (true) {
        const ssize_t written = pwrite(fd, text, size, 0);
        if (written == static_cast<ssize_t>(size)) {
            return 0;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return written < 0 ? errno : EIO;
    }
}

// Safe in a signal handler.
int write_number(int fd, std::uint32_t value) {
    char text[16];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return write_text(fd, text, static_cast<std::size_t>(end.ptr - text));
}

// The number a file starts with; nothing when it holds none.
bool read_number(int fd, std::uint64_t& value) {
    char text[32];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return false;
    }
    const std::from_chars_result read = std::from_chars(text, text + got, value);
    return read.ec == std::errc{} && read.ptr != text;
}

unsigned chip_channels(const std::string& dir) {
    const int fd = open((dir + "/npwm").c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t count = 0;
    if (fd >= 0) {
        if (!read_number(fd, count) || count > 65536) {
            count = 0;
        }
        close(fd);
    }
    return static_cast<unsigned>(count);
}

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Opens a file of a channel just exported: until the kernel has made it
// and udev has handed it over, or the deadline; -1 with the errno in error.
int open_when_there(const std::string& path, int flags, std::int64_t deadline_ns, int& error) {
    while (true) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) {
            return fd;
        }
        error = errno;
        if ((error != ENOENT && error != EACCES && error != EPERM) || now_ns() >= deadline_ns) {
            return -1;
        }
        const timespec pause{0, FILES_POLL_NS};
        nanosleep(&pause, nullptr);
    }
}

void close_file(std::atomic<int>& file) {
    if (const int fd = file.exchange(-1); fd >= 0) {
        close(fd);
    }
}

// Every channel claimed so far, and the unexport file, given back: duty 0
// (always, or only where a duty was written), disabled, its files closed,
// unexported. Safe in a signal handler. Taken back first, so that a handler
// that comes in between finds the channels given back already.
void give_back(bool always_dark) {
    pwm.held.store(false);
    for (std::size_t i = 0; i < MAX_PWM_CHANNELS; ++i) {
        if (!pwm.claimed[i].exchange(false)) {
            continue;
        }
        channel_files& files = pwm.files[i];
        if (const int duty = files.duty.load();
            duty >= 0 && (always_dark || pwm.duty[i].load() != 0)) {
            write_number(duty, 0);
        }
        if (const int enable = files.enable.load(); enable >= 0) {
            write_text(enable, "0", 1);
        }
        close_file(files.duty);
        close_file(files.period);
        close_file(files.enable);
        pwm.duty[i].store(0);
        if (const int unexport = pwm.unexport.load(); unexport >= 0) {
            write_number(unexport, pwm.numbers[i]);
        }
    }
    close_file(pwm.unexport);
}

real_pwm::~real_pwm() {
    give_back(false);
    router.state = pwm_state::failed;
    silence(router.others);
}

// What a failed write to export means.
pwm_failure export_failure(int error) {
    switch (error) {
    case EBUSY:
        return pwm_failure::busy;
    case ENODEV:
    case EINVAL:
        return pwm_failure::no_channel;
    default:
        return pwm_failure::cannot_export;
    }
}

bool set_up_failed(pwm_trouble& trouble, int error, const char* file, std::string value) {
    trouble.what = pwm_failure::cannot_set;
    trouble.error = error;
    trouble.file = file;
    trouble.value = std::move(value);
    return false;
}

// Exports channel i (number) and sets it up, or takes it over when it is
// exported already: its duty and enable put to 0 first, so that the period
// may be any.
bool take_channel(const std::string& dir, std::size_t i, unsigned number, int export_fd,
                  std::uint32_t period_ns, std::uint8_t& taken_over, pwm_trouble& trouble) {
    trouble.channel = number;
    const std::string base = dir + "/pwm" + std::to_string(number) + "/";
    if (access(base.c_str(), F_OK) == 0) {
        taken_over = static_cast<std::uint8_t>(taken_over | 1u << i);
    } else if (const int error = write_number(export_fd, number); error != 0) {
        trouble.what = export_failure(error);
        trouble.error = error;
        return false;
    }
    pwm.numbers[i] = number;
    pwm.claimed[i].store(true);
    const std::int64_t deadline = now_ns() + FILES_PATIENCE_NS;
    channel_files& files = pwm.files[i];
    struct kept_file {
        std::atomic<int>& fd;
        const char* name;
        int flags;
    };
    const kept_file kept[] = {{files.duty, "duty_cycle", O_RDWR},
                              {files.period, "period", O_WRONLY},
                              {files.enable, "enable", O_RDWR}};
    for (const kept_file& file : kept) {
        int error = 0;
        file.fd.store(open_when_there(base + file.name, file.flags, deadline, error));
        if (file.fd.load() < 0) {
            trouble.what = pwm_failure::not_there;
            trouble.error = error;
            trouble.file = file.name;
            return false;
        }
    }
    std::uint64_t now = 0;
    if (!read_number(files.duty.load(), now) || now != 0) {
        write_number(files.duty.load(), 0);
    }
    if (!read_number(files.enable.load(), now) || now != 0) {
        write_text(files.enable.load(), "0", 1);
    }
    if (const int error = write_number(files.period.load(), period_ns); error != 0) {
        return set_up_failed(trouble, error, "period", std::to_string(period_ns));
    }
    int error = 0;
    const int polarity = open_when_there(base + "polarity", O_WRONLY, deadline, error);
    if (polarity < 0) {
        trouble.what = pwm_failure::not_there;
        trouble.error = error;
        trouble.file = "polarity";
        return false;
    }
    error = write_text(polarity, "normal", 6);
    close(polarity);
    if (error != 0) {
        return set_up_failed(trouble, error, "polarity", "normal");
    }
    if (const int refused = write_text(files.enable.load(), "1", 1); refused != 0) {
        return set_up_failed(trouble, refused, "enable", "1");
    }
    return true;
}

bool take_channels(void*, const pwm_choice& choice, std::uint32_t period_ns,
                   std::uint8_t& taken_over, pwm_trouble& trouble) {
    const std::string dir = pwm_chip_dir(choice);
    const int export_fd = open((dir + "/export").c_str(), O_WRONLY | O_CLOEXEC);
    if (export_fd < 0) {
        trouble.error = errno;
        struct stat status {};
        if (trouble.error != ENOENT && trouble.error != ENOTDIR) {
            trouble.what = pwm_failure::cannot_export;
        } else if (stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            trouble.what = pwm_failure::not_a_chip;
        } else {
            trouble.what = pwm_failure::no_chip;
        }
        return false;
    }
    pwm.unexport.store(open((dir + "/unexport").c_str(), O_WRONLY | O_CLOEXEC));
    bool taken = pwm.unexport.load() >= 0;
    if (!taken) {
        trouble.what = pwm_failure::cannot_export;
        trouble.error = errno;
    }
    const unsigned count = chip_channels(dir);
    for (std::size_t i = 0; taken && i < choice.channel_count; ++i) {
        if (count > 0 && choice.channels[i] >= count) {
            trouble.what = pwm_failure::no_channel;
            trouble.channel = choice.channels[i];
            trouble.chip_channels = count;
            taken = false;
        } else {
            taken =
                take_channel(dir, i, choice.channels[i], export_fd, period_ns, taken_over, trouble);
        }
    }
    close(export_fd);
    if (!taken) {
        if (trouble.what == pwm_failure::no_channel) {
            trouble.chip_channels = count;
        }
        give_back(false);
        return false;
    }
    pwm.held.store(true);
    return true;
}

int set_duty(void*, std::size_t channel, std::uint32_t duty_ns) {
    pwm.duty[channel].store(duty_ns);
    return write_number(pwm.files[channel].duty.load(), duty_ns);
}

int set_period(void*, std::size_t channel, std::uint32_t period_ns) {
    return write_number(pwm.files[channel].period.load(), period_ns);
}

void drop_channels(void*) { give_back(false); }

// Straight to standard error, past the console's buffer.
const pwm_machine MACHINE{nullptr,    take_channels, set_duty,
                          set_period, drop_channels, note_on_stderr};

} // namespace

void pwm_choose(const pwm_choice& choice) { pwm.router.choice = choice; }

void pwm_write(std::uint16_t address, std::uint8_t value) {
    pwm_route_write(pwm.router, MACHINE, address, value);
}

std::uint32_t pwm_carrier(float hz) { return pwm_route_carrier(pwm.router, hz); }

void pwm_write_level(std::uint16_t address, std::uint8_t mask, std::uint32_t level) {
    pwm_route_level(pwm.router, MACHINE, address, mask, level);
}

void pwm_darken() {
    if (pwm.held.load()) {
        for (std::size_t i = 0; i < MAX_PWM_CHANNELS; ++i) {
            if (const int duty = pwm.files[i].duty.load(); pwm.claimed[i].load() && duty >= 0) {
                write_number(duty, 0);
            }
        }
    }
}

void pwm_relight() {
    if (pwm.held.load()) {
        for (std::size_t i = 0; i < MAX_PWM_CHANNELS; ++i) {
            if (const int duty = pwm.files[i].duty.load(); pwm.claimed[i].load() && duty >= 0) {
                write_number(duty, pwm.duty[i].load());
            }
        }
    }
}

void pwm_release(bool in_handler) { give_back(in_handler); }

void pwm_reopen() { pwm_route_reopen(pwm.router, MACHINE); }
