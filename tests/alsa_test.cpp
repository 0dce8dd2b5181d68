// The real player's sound through the real libasound, without a sound card:
// a test configuration gives a device made of ALSA's file plugin over its
// null plugin, so that the stream the player plays lands in a file.
#include "alsa_device.h"
#include "program_runner.h"
#include "rendered.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using run_output = runner::result;

// Runs the real player in the working directory with input on a pipe and
// the environment plus extra, without this process's sound settings.
run_output run_player(std::vector<std::string> args, const std::string& input,
                      const std::vector<std::string>& extra_env) {
    args.insert(args.begin(), std::string(PULSARION_BIN_DIR) + "/player");
    return runner::run({.argv = args,
                        .input = input,
                        .env = extra_env,
                        .unset = {"ALSA_", "PULSARION_"},
                        .patience = std::chrono::seconds(60)});
}

// Where each pulse of an ear begins: its first sound after at least 20 ms of silence.
std::vector<std::size_t> pulse_starts(const std::vector<int>& ear) {
    std::vector<std::size_t> starts;
    std::size_t silent = 0;
    for (std::size_t n = 0; n < ear.size(); ++n) {
        if (ear[n] != 0) {
            if (silent >= 960) {
                starts.push_back(n);
            }
            silent = 0;
        } else {
            ++silent;
        }
    }
    return starts;
}

struct real_sound : ::testing::Test {
    test_files::scratch_directory dir;
    fs::path stream = dir.path() / "stream.raw";
    std::vector<std::string> env;

    void SetUp() override {
        // Two LEDs on lines of their own; the port itself made up by the
        // stand-in libieee1284, so that no real port is touched.
        test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
        test_files::write_file("asound.conf",
                               test_files::alsa_file_device(stream) +
                                   test_files::alsa_file_device("/dev/full", "pulsarion_full"));
        env = {"ALSA_CONFIG_PATH=asound.conf", std::string("LD_PRELOAD=") + FAKE_IEEE1284,
               "FAKE_IEEE1284_PORTS=0x378",
               "FAKE_IEEE1284_LOG=" + (dir.path() / "port.log").string()};
    }
};

TEST_F(real_sound, IsochronicPulsesAlternateWithTheEyesAndTheConsoleIsUnchanged) {
    const std::string input = "2\n10\n4\nA\nq\n"; // 10 Hz, 4 s, alternating
    run_output silent = run_player({}, input, env);
    run_output heard = run_player({"--sound", "isochronic", "--carrier", "400", "--volume", "50",
                                   "--audio-device", "pulsarion_test"},
                                  input, env);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(heard.status, 0);
    EXPECT_EQ(heard.out, silent.out);
    EXPECT_EQ(heard.err, silent.err);
    stereo s = from_raw(test_files::read_file(stream));
    const double level = 32767 * 0.5;
    EXPECT_LE(peak(s.left, 0, s.left.size()), level + 0.5);
    EXPECT_LE(peak(s.right, 0, s.right.size()), level + 0.5);
    // After the 2 s fade-in, each eye's pulse every 100 ms in its own ear, the
    // right 50 ms after the left, with the carrier inside.
    std::vector<std::size_t> left = pulse_starts(s.left);
    std::vector<std::size_t> right = pulse_starts(s.right);
    ASSERT_GE(left.size(), 30u);
    ASSERT_EQ(right.size(), left.size() + (left.front() > right.front() ? 1 : 0));
    const std::size_t first_right = right.size() - left.size();
    std::size_t full = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] < left.front() + 2 * 48000) {
            continue;
        }
        const std::size_t r = right[i + first_right];
        EXPECT_NEAR(static_cast<double>(r - left[i]), 2400, 4) << "pulse " << i;
        if (i + 1 < left.size()) {
            EXPECT_NEAR(static_cast<double>(left[i + 1] - left[i]), 4800, 2) << "pulse " << i;
        }
        EXPECT_EQ(peak(s.right, left[i], r - 4), 0);
        auto hz = tone_hz(s.left, left[i] + 300, left[i] + 2100);
        ASSERT_TRUE(hz);
        EXPECT_NEAR(*hz, 400, 1);
        ++full;
    }
    EXPECT_GE(full, 15u);
    // After the last pulse the stream stays silent.
    EXPECT_EQ(peak(s.left, right.back(), s.left.size()), 0);
    EXPECT_EQ(peak(s.right, right.back() + 2400, s.right.size()), 0);
}

TEST_F(real_sound, BinauralBeatsAtTheRunsRealFrequency) {
    run_output heard = run_player({"--audio-device", "pulsarion_test"}, "2\n8\n3\nS\nq\n", [&] {
        auto e = env;
        e.push_back("PULSARION_SOUND=binaural");
        return e;
    }());
    EXPECT_EQ(heard.status, 0);
    stereo s = from_raw(test_files::read_file(stream));
    // From 2 s after the sound begins (the fade-in) to 2.9 s (the run lasts 3 s).
    auto begins = std::find_if(s.left.begin(), s.left.end(), [](int x) { return x != 0; });
    ASSERT_NE(begins, s.left.end());
    const auto start = static_cast<std::size_t>(begins - s.left.begin());
    auto left = tone_hz(s.left, start + 96000, start + 139000);
    auto right = tone_hz(s.right, start + 96000, start + 139000);
    ASSERT_TRUE(left && right);
    EXPECT_NEAR(*left, 200, 0.01);
    EXPECT_NEAR(*right - *left, 1000.0 / 124, 0.01); // 8 Hz flashes at 8.0645 Hz
    EXPECT_LE(largest_step(s.right), step_allowed(32767 * 0.3, 209, 1e-4));
}

TEST_F(real_sound, ADeviceThatFailsLeavesOneNoteAndTheRunGoesOnSilent) {
    const std::string input = "2\n20\n1\nS\nq\n";
    run_output silent = run_player({}, input, env);
    struct row {
        const char* device;
        const char* note_holds;
    };
    // One that cannot be opened; one whose writes fail while the run goes on.
    for (row r : {row{"no_such_device", "no_such_device"}, row{"pulsarion_full", "sound"}}) {
        SCOPED_TRACE(r.device);
        run_output heard =
            run_player({"--sound", "binaural", "--audio-device", r.device}, input, env);
        EXPECT_EQ(heard.status, 0);
        EXPECT_EQ(heard.out, silent.out);
        // The port's own note, then the sound's.
        std::string note = heard.err;
        if (note.starts_with(silent.err)) {
            note.erase(0, silent.err.size());
        } else if (note.ends_with(silent.err)) {
            note.erase(note.size() - silent.err.size());
        }
        EXPECT_NE(note.find(r.note_holds), std::string::npos) << note;
        EXPECT_TRUE(note.starts_with("pulsarion: ")) << note;
        EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
    }
}

} // namespace
