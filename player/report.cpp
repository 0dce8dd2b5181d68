// Session files from the command line: run one, or check it and tell what it
// does.
#include "report.h"

#include "console.h"
#include "follow.h"
#include "platform.h"
#include "programs.h"
#include "sbg.h"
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

} // namespace

std::string clock_time_ms(std::uint64_t ms) {
    char text[8];
    std::snprintf(text, sizeof text, ".%03" PRIu64, ms % 1000);
    return clock_time(ms / 1000) + text;
}

namespace {

// The band most likely to provoke a photosensitive seizure.
constexpr float SENSITIVE_FROM_HZ = 15;
constexpr float SENSITIVE_TO_HZ = 25;

// What the flashing of a session adds up to.
struct flash_totals {
    std::uint64_t real_us = 0; // rests too
    std::uint64_t band_us[std::size(BANDS)] = {};
    std::uint64_t sensitive_us = 0;
    float lowest = 0;
    float highest = 0;
    bool flashed = false;
    float dimmest = 100;
    float brightest = 100;
    bool lit = false;

    void add_cycles(float hz, std::uint64_t us) {
        lowest = flashed ? std::min(lowest, hz) : hz;
        highest = flashed ? std::max(highest, hz) : hz;
        flashed = true;
        std::size_t b = std::size(BANDS) - 1;
        while (b > 0 && hz < BANDS[b].from_hz) {
            --b;
        }
        band_us[b] += us;
        if (hz >= SENSITIVE_FROM_HZ && hz <= SENSITIVE_TO_HZ) {
            sensitive_us += us;
        }
    }

    void add(const planned_run& run) {
        real_us += static_cast<std::uint64_t>(run.length_us);
        if (run.cycles == 0 || run.kind == run_kind::rest) {
            return;
        }
        if (run.kind == run_kind::ramp) {
            ramp_walk walk = run.walk();
            for (std::int32_t half = walk.next(); half > 0; half = walk.next()) {
                add_cycles(::flash_hz(half, run.clock), 2 * static_cast<std::uint64_t>(half));
            }
        } else {
            add_cycles(run.flash_hz(), static_cast<std::uint64_t>(run.length_us));
        }
        const brightness_glide& glide = run.shape.brightness;
        for (float b : {glide.at(run.start_us), glide.at(run.start_us + run.length_us)}) {
            dimmest = lit ? std::min(dimmest, b) : b;
            brightest = lit ? std::max(brightest, b) : b;
            lit = true;
        }
    }
};

std::string percent_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g %%", static_cast<double>(value));
    return text;
}

} // namespace

std::string session_report(const session_file& file) {
    std::uint64_t sensitive_ms = 0;
    return session_report(file, sensitive_ms);
}

std::string session_report(const session_file& file, std::uint64_t& sensitive_ms) {
    // Step by step, so that only one step's runs are held at a time.
    flash_totals totals;
    const session_program program = file.program();
    plan_place place{program.timing};
    for (const session_step& step : program.steps) {
        for (const planned_run& run : step_runs(step, place)) {
            totals.add(run);
        }
    }
    long double nominal_s = 0;
    for (const session_step& step : file.steps) {
        nominal_s += step.seconds;
    }
    std::string text = "title: " + (file.title.empty() ? std::string("(none)") : file.title) + "\n";
    text += "steps: " + std::to_string(file.steps.size()) + "\n";
    text +=
        "nominal length: " + clock_time(static_cast<std::uint64_t>(std::floor(nominal_s + 0.5L))) +
        "\n";
    text += "real length: " + clock_time_ms(totals.real_us / 1000) + "\n";
    char range[80];
    std::snprintf(range, sizeof range, "flash range: %.4f Hz to %.4f Hz\n",
                  static_cast<double>(totals.lowest), static_cast<double>(totals.highest));
    text += range;
    for (std::size_t b = 0; b < std::size(BANDS); ++b) {
        text += std::string(BANDS[b].name) + ": " + clock_time_ms(totals.band_us[b] / 1000) + "\n";
    }
    // A file that shapes the light says more; one that does not reads as it
    // always did.
    if (file.shapes_light) {
        text += std::string("timing: ") +
                (file.timing == flash_timing::exact ? "exact (to the microsecond)"
                                                    : "classic (whole milliseconds)") +
                "\n";
        if (totals.dimmest < 100 || totals.brightest < 100) {
            text += "brightness: " + percent_text(totals.dimmest) + " to " +
                    percent_text(totals.brightest) + "\n";
        }
        text += "15 to 25 Hz: " + clock_time_ms(totals.sensitive_us / 1000) + "\n";
    }
    sensitive_ms = totals.sensitive_us / 1000;
    return text;
}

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

} // namespace player
