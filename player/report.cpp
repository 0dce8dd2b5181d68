// Session files from the command line: run one, or check it and tell what it
// does.
#include "report.h"
#include "console.h"
#include "follow.h"
#include "platform.h"
#include "programs.h"
#include "slip.h"
#include "strobe.h"
#include "text.h"
#include "text_file.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace player {

namespace {

// Brain-wave bands, each from its lower bound up to the next one's.
struct band {
    const char* name;
    float from_hz;
};

// clang-format off
constexpr band BANDS[] = {
    // name     from Hz
    {"delta",   0},
    {"theta",   4},
    {"alpha",   8},
    {"beta",    13},
};
// clang-format on

std::string clock_time(std::uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

std::string clock_time_ms(std::uint64_t ms) {
    char text[8];
    std::snprintf(text, sizeof text, ".%03" PRIu64, ms % 1000);
    return clock_time(ms / 1000) + text;
}

} // namespace

std::string session_report(const session_file& file) {
    const std::vector<planned_run> runs = planned_runs(file.program());
    long double nominal_s = 0;
    for (const session_step& step : file.steps) {
        nominal_s += step.seconds;
    }
    std::uint64_t real_ms = 0;
    std::uint64_t band_ms[std::size(BANDS)] = {};
    float lowest = 0;
    float highest = 0;
    bool flashed = false;
    for (const planned_run& run : runs) {
        if (run.cycles == 0) {
            continue;
        }
        const float hz = run.timing.actual_hz;
        lowest = flashed ? std::min(lowest, hz) : hz;
        highest = flashed ? std::max(highest, hz) : hz;
        flashed = true;
        real_ms += run.length_ms();
        std::size_t b = std::size(BANDS) - 1;
        while (b > 0 && hz < BANDS[b].from_hz) {
            --b;
        }
        band_ms[b] += run.length_ms();
    }
    std::string text = "title: " + (file.title.empty() ? std::string("(none)") : file.title) + "\n";
    text += "steps: " + std::to_string(file.steps.size()) + "\n";
    text +=
        "nominal length: " + clock_time(static_cast<std::uint64_t>(std::floor(nominal_s + 0.5L))) +
        "\n";
    text += "real length: " + clock_time_ms(real_ms) + "\n";
    char range[80];
    std::snprintf(range, sizeof range, "flash range: %.4f Hz to %.4f Hz\n",
                  static_cast<double>(lowest), static_cast<double>(highest));
    text += range;
    for (std::size_t b = 0; b < std::size(BANDS); ++b) {
        text += std::string(BANDS[b].name) + ": " + clock_time_ms(band_ms[b]) + "\n";
    }
    return text;
}

std::optional<session_file> good_session_file(const char* path) {
    session_file file = read_session_file(path);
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

} // namespace player
