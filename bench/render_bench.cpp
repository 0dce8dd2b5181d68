// The sound renderer beside FFmpeg's: an hour of a .sbg file (pink noise
// under a binaural beat, three slides: hour.sbg) rendered to WAV and to FLAC
// by pulsarion-import and pulsarion-sim --sound-file, and by
// `ffmpeg -f sbg -i hour.sbg` where FFmpeg is installed, at its own rate
// (44.1 kHz) and at ours (48 kHz). The runs take turns, round after round,
// each starting a round in turn; the table gives the median processor time
// (user and system) of each, and its range.
//
//   render-bench [--rounds N]
//
// N rounds (default 3). It reports; it asserts nothing.
#include "children.h"
#include "stamps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double AUDIO_S = 3600; // what hour.sbg lasts

// Runs argv with its output thrown away; its processor time in seconds, or
// nothing when it did not run through.
std::optional<double> cpu_of(const std::vector<std::string>& argv) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        unguard_children();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(words[0], words.data());
        _exit(127);
    }
    if (pid < 0) {
        return std::nullopt;
    }
    child_started(pid);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    child_gone(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string file = dirs.substr(from, colon - from) + "/" + program;
        if (access(file.c_str(), X_OK) == 0) {
            return true;
        }
        from = colon + 1;
    }
    return false;
}

// One way of rendering the hour into a file of an extension.
struct renderer {
    const char* name;
    bool ours;
    const char* rate; // FFmpeg's sample rate, or nullptr for its own
};

// clang-format off
constexpr renderer RENDERERS[] = {
    // name                                     ours   rate
    {"Pulsarion: pulsarion-import + pulsarion-sim (48 kHz)", true, nullptr},
    {"FFmpeg: ffmpeg -f sbg (its 44.1 kHz)",    false, nullptr},
    {"FFmpeg at 48 kHz: -sample_rate 48000",    false, "48000"},
};
constexpr const char* FORMATS[] = {"wav", "flac"};
// clang-format on

std::optional<double> render(const renderer& r, const fs::path& dir, const char* format) {
    const std::string out = (dir / (std::string("out.") + format)).string();
    scratch_path(out);
    std::optional<double> cpu;
    if (r.ours) {
        const std::string session = (dir / "hour.session").string();
        const auto import = cpu_of({PULSARION_BIN_DIR "/pulsarion-import",
                                    PULSARION_BENCH_DIR "/hour.sbg", "-o", session});
        const auto sim = cpu_of({PULSARION_BIN_DIR "/pulsarion-sim", "player", "--session", session,
                                 "--countdown", "0", "--sound-file", out});
        if (import && sim) {
            cpu = *import + *sim;
        }
        fs::remove(session);
    } else {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                         "error",  "-y",       "-f",           "sbg"};
        if (r.rate != nullptr) {
            argv.insert(argv.end(), {"-sample_rate", r.rate});
        }
        argv.insert(argv.end(), {"-i", PULSARION_BENCH_DIR "/hour.sbg", out});
        cpu = cpu_of(argv);
    }
    fs::remove(out);
    scratch_gone(out);
    return cpu;
}

struct figures {
    std::vector<double> runs;
    double median() const {
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

std::string cell(const figures& f) {
    if (f.runs.empty()) {
        return "(did not run)";
    }
    char text[128];
    const auto [low, high] = std::minmax_element(f.runs.begin(), f.runs.end());
    std::snprintf(text, sizeof text, "%.2f s (%.2f-%.2f), %.0f s of audio per CPU s", f.median(),
                  *low, *high, AUDIO_S / f.median());
    return text;
}

int usage() {
    std::fprintf(stderr, "usage: render-bench [--rounds N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1 || rounds > 100) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    guard_children();
    std::string pattern = (fs::temp_directory_path() / "render-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    scratch_path(dir.string());
    const bool ffmpeg = on_path("ffmpeg");
    std::vector<const renderer*> taking;
    for (const renderer& r : RENDERERS) {
        if (r.ours || ffmpeg) {
            taking.push_back(&r);
        }
    }
    std::printf("Machine: %s. An hour of hour.sbg (pink noise, a binaural beat, three slides) "
                "rendered to a file; processor time (user + system), median of %d runs each, "
                "taking turns.%s\n\n",
                machine_line().c_str(), rounds, ffmpeg ? "" : " FFmpeg is not installed.");
    std::fflush(stdout);
    std::vector<std::vector<figures>> seen(std::size(FORMATS), std::vector<figures>(taking.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < std::size(FORMATS); ++f) {
            for (std::size_t turn = 0; turn < taking.size(); ++turn) {
                const std::size_t r = (turn + static_cast<std::size_t>(round)) % taking.size();
                if (const auto cpu = render(*taking[r], dir, FORMATS[f])) {
                    seen[f][r].runs.push_back(*cpu);
                }
            }
        }
    }
    std::printf("| to | renderer | CPU: median (range) | ours / this |\n|---|---|---|---:|\n");
    for (std::size_t f = 0; f < std::size(FORMATS); ++f) {
        for (std::size_t r = 0; r < taking.size(); ++r) {
            std::string ratio;
            if (!taking[r]->ours && !seen[f][r].runs.empty() && !seen[f][0].runs.empty()) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", seen[f][0].median() / seen[f][r].median());
                ratio = text;
            }
            std::printf("| %s | %s | %s | %s |\n", FORMATS[f], taking[r]->name,
                        cell(seen[f][r]).c_str(), ratio.c_str());
        }
    }
    fs::remove_all(dir);
    scratch_gone(dir.string());
    return 0;
}
