// The importer against a second reader of .sbg files: FFmpeg's sbg demuxer
// renders each file, and wherever the beat it plays is steady, the light of
// the imported timeline at that second is the beat within 0.05 Hz. A file of
// monaural beats is heard as such: two tones in each ear, a beat apart.
#include "beat_meter.h"
#include "figures.h"
#include "program_runner.h"
#include "sbg.h"
#include "session_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct rendered_file {
    const char* name;
    meter::beat_kind beats = meter::beat_kind::binaural;
    bool metered = true; // its beat can be metered a second at a time
};

// The file's name, where a test names its parameter.
void PrintTo(const rendered_file& file, std::ostream* out) { *out << file.name; }

class rendered_by_ffmpeg : public testing::TestWithParam<rendered_file> {};

TEST_P(rendered_by_ffmpeg, light_follows_the_steady_beat) {
    const char* const name = GetParam().name;
    const fs::path sbg = fs::path(SBG_DIR) / name;
    const sbg::import_result imported = sbg::import_sbg(read_text(sbg));
    ASSERT_TRUE(imported.usable);
    const fs::path dir =
        fs::temp_directory_path() / ("pulsarion-ffmpeg-" + std::to_string(getpid()) + "-" + name);
    fs::create_directories(dir);
    const fs::path wav = dir / "rendered.wav";
    // -t bounds the rendering of a file that never ends.
    runner::result ffmpeg =
        runner::run({.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                              "-t", "7200", "-f", "sbg", "-i", sbg.string(), wav.string()},
                     .patience = std::chrono::minutes(5)});
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    const auto sound = meter::read_wav(wav.string());
    fs::remove_all(dir);
    ASSERT_TRUE(sound);
    EXPECT_NEAR(sound->seconds(), imported.plan.seconds(), 1.0);
    // The session the importer writes lasts as long as FFmpeg's rendering:
    // in the exact timing each step its written time, whatever its cycles.
    const session_file session = parse_session_text(sbg::session_text(imported.plan, {}));
    ASSERT_TRUE(session.errors.empty());
    plan::session_figures figures;
    plan::survey(session.program(), figures);
    EXPECT_NEAR(static_cast<double>(figures.real_us) / 1e6, sound->seconds(),
                sound->seconds() / 100);

    int steady = 0;
    double largest = 0;
    // Two tones a few hertz apart in one ear want a longer window.
    const bool monaural = GetParam().beats == meter::beat_kind::monaural;
    const auto seconds = meter::beat_seconds(*sound, monaural ? 2.0 : 1.0, GetParam().beats);
    for (const meter::beat_second& s : seconds) {
        if (!s.steady) {
            continue;
        }
        ++steady;
        const double light = sbg::light_hz_at(imported.plan, s.t);
        largest = std::max(largest, std::abs(light - s.beat));
        EXPECT_NEAR(light, s.beat, 0.05) << name << " at " << s.t << " s";
    }
    // Most of the file is steady; the rest is fades and fast slides.
    if (GetParam().metered) {
        EXPECT_GT(steady, static_cast<int>(seconds.size() / 2)) << name;
    }
    std::printf("%s: %d of %zu seconds steady, largest difference %.4f Hz\n", name, steady,
                seconds.size(), largest);
}

// clang-format off
const rendered_file FILES[] = {
    // name                     beats
    {"evening.sbg"},
    {"relative.sbg"},
    {"clock.sbg"},
    {"block-once.sbg"},
    {"slide-other-voices.sbg"}, // the light changes at the slide's end
    {"monaural.sbg",            meter::beat_kind::monaural},
    {"dots.sbg"},
    // Steps shorter than a cycle of their beat: a second holds no whole beat
    // to meter, but the length is kept.
    {"one-second-steps.sbg",    meter::beat_kind::binaural, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(files, rendered_by_ffmpeg, testing::ValuesIn(FILES),
                         [](const testing::TestParamInfo<rendered_file>& info) {
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
