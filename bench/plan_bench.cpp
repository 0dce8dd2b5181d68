// What planning a session costs where users wait: --check and --plan of
// sessions from ten steps to a million, the studio's check of heavy files,
// the simulator's memory over long runs of fast PWM, one stretch of a long
// session's sound, and the chart of a long session. Each program is run as a
// user runs it; its time and peak memory are its own (wait4).
//
//   plan-bench [--quick]
//
// --quick leaves out the runs of a minute and more.
#include "studio.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// A session file of one line said again and again, after a head; written as
// it goes, so that this program stays small (a program it starts begins with
// the peak memory of the one that started it).
void write_repeated(const fs::path& path, const std::string& head, const std::string& line,
                    std::size_t times) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::size_t i = 0; i < times; ++i) {
        out << line;
    }
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct measured {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0;
    std::uintmax_t out_bytes = 0;
};

// Runs argv with its output into out (or nowhere), in dir.
measured run(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& out = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out_name = out.empty() ? "/dev/null" : out.string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_name.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const auto start = clock_type::now();
    pid_t pid = 0;
    measured m;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m.peak_kib = usage.ru_maxrss;
    }
    m.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    fs::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    if (!out.empty() && fs::exists(dir / out)) {
        m.out_bytes = fs::file_size(dir / out);
    }
    return m;
}

void row(const char* what, const measured& m, const char* note = "") {
    std::printf("  %-58s %8.3f s %9.1f MB %s%s\n", what, m.seconds,
                static_cast<double>(m.peak_kib) / 1024, m.status == 0 ? "" : "(failed) ", note);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::string bin = PULSARION_BIN_DIR;
    const fs::path dir = fs::temp_directory_path() / ("plan-bench." + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("player --check of one-second steps (time and peak memory grow with the steps):\n");
    for (const std::size_t steps : {10UL, 1'000UL, 100'000UL, 1'000'000UL}) {
        const fs::path file = dir / ("steps-" + std::to_string(steps) + ".session");
        write_repeated(file, "", "strobe 10 1 S\n", steps);
        char what[64];
        std::snprintf(what, sizeof what, "%zu steps", steps);
        row(what, run({bin + "/player", "--check", file.string()}, dir));
    }

    std::printf("\nHeavy sessions:\n");
    write_repeated(dir / "ramps.session", "timing exact\n", "ramp 500 499 24:00:00 S\n", 10);
    row("player --check: 10 ramps 500 to 499 Hz of 24 h, exact",
        run({bin + "/player", "--check", "ramps.session"}, dir));
    for (const std::size_t lines : {100UL, 1000UL}) {
        const fs::path file = dir / ("slips-" + std::to_string(lines) + ".session");
        write_repeated(file, "", "slip 0.1 500 1 A\n", lines);
        char what[80];
        std::snprintf(what, sizeof what, "player --plan: %zu x slip 0.1 500 1 A", lines);
        const measured m = run({bin + "/player", "--plan", file.string()}, dir, "plan.json");
        char note[48];
        std::snprintf(note, sizeof note, "answer %.1f kB", static_cast<double>(m.out_bytes) / 1000);
        row(what, m, note);
        // The studio's own answer, in this process.
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto start = clock_type::now();
        const std::size_t bytes = studio::check_answer(text).dump().size();
        const double took = std::chrono::duration<double>(clock_type::now() - start).count();
        std::printf("  %-58s %8.3f s %12s answer %.1f kB\n", "  the studio's check of the same",
                    took, "", static_cast<double>(bytes) / 1000);
    }

    std::printf("\npulsarion-sim, peak memory for long runs of 10 kHz PWM:\n");
    for (const char* length : {"5:00", "2:00:00"}) {
        if (quick && std::strcmp(length, "5:00") != 0) {
            continue;
        }
        write_text(dir / "pwm.session",
                   std::string("pwm 10000\nbrightness 50\nstrobe 10 ") + length + " S\n");
        char what[80];
        std::snprintf(what, sizeof what, "%s, trace to /dev/null", length);
        row(what, run({bin + "/pulsarion-sim", "--trace", "/dev/null", "player", "--session",
                       "pwm.session", "--countdown", "0"},
                      dir));
        std::snprintf(what, sizeof what, "%s, with --sound-file run.flac", length);
        row(what, run({bin + "/pulsarion-sim", "--sound-file", "run.flac", "player", "--session",
                       "pwm.session", "--countdown", "0", "--sound", "binaural"},
                      dir));
    }

    std::printf("\nOne stretch of a 4-hour session's sound (the studio's Listen):\n");
    write_text(dir / "long.session", "noise pink 10\nslip 12 4 4:00:00 A\n");
    row("2 minutes from 3:00:00, --from 10800 --length 120",
        run({bin + "/pulsarion-sim", "--from", "10800", "--length", "120", "--sound-file",
             "stretch.wav", "player", "--session", "long.session", "--countdown", "0"},
            dir));
    write_repeated(dir / "rests.session", "noise pink 10\n", "rest 1\n", 140'000);
    row("140 000 x rest 1, 2 minutes from 1:00:00",
        run({bin + "/pulsarion-sim", "--from", "3600", "--length", "120", "--sound-file",
             "rests.wav", "player", "--session", "rests.session", "--countdown", "0"},
            dir));

    std::printf("\npulsarion-chart of one-second steps:\n");
    for (const std::size_t steps : {100'000UL, 1'000'000UL}) {
        const fs::path file = dir / ("steps-" + std::to_string(steps) + ".session");
        char what[64];
        std::snprintf(what, sizeof what, "%zu steps", steps);
        row(what, run({bin + "/pulsarion-chart", file.string(), "-o", "chart.svg"}, dir));
    }
    fs::remove_all(dir);
    return 0;
}
