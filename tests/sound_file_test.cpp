// The simulator's sound file, written beside its trace, measured against it.
#include "program_runner.h"
#include "rendered.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// pulsarion-sim --sound-file beside --trace: the file's pulses begin at the
// trace's light-on writes, in the ear of the eye each write lights.
TEST(Sound, TheSimulatorWritesTheRunsSoundBesideItsTrace) {
    test_files::scratch_directory dir;
    test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
    const runner::result run = runner::run(
        {.argv = {PULSARION_BIN_DIR "/pulsarion-sim", "player", "--trace", "trace", "--sound-file",
                  "run.wav", "--sound", "isochronic", "--carrier", "300", "--volume", "40"},
         .input = "2\n10\n4\nA\nq\n"});
    ASSERT_EQ(run.status, 0) << run.err;
    stereo sound = from_wav(test_files::read_file("run.wav"));
    std::istringstream trace(test_files::read_file("trace"));
    std::uint64_t at = 0;
    std::string port, value;
    int pulses[2] = {0, 0};
    while (trace >> at >> port >> value) {
        if (value == "0x00" || at < 2'000'000) {
            continue;
        }
        const bool left = value == "0x01";
        ASSERT_TRUE(left || value == "0x02") << value;
        const std::vector<int>& ear = left ? sound.left : sound.right;
        const std::vector<int>& other = left ? sound.right : sound.left;
        const std::size_t on = sample_at_us(at);
        ASSERT_LT(on + 50 * PER_MS, ear.size());
        EXPECT_EQ(peak(ear, on - 50 * PER_MS + 1, on + 1), 0) << at;
        EXPECT_EQ(peak(other, on, on + 50 * PER_MS), 0) << at;
        EXPECT_NEAR(rise_start(ear, on, 50 * PER_MS, 300), static_cast<double>(on), 0.25) << at;
        ++pulses[left ? 0 : 1];
    }
    EXPECT_EQ(pulses[0], 20);
    EXPECT_EQ(pulses[1], 20);
    // The last pulse has fallen when the light goes dark, and the rest is
    // silence; sample n at n / 48000 s, the file ending with the run's fade-out.
    EXPECT_EQ(peak(sound.left, 4000 * PER_MS - 50 * PER_MS, sound.left.size()), 0);
    EXPECT_EQ(peak(sound.right, 4000 * PER_MS, sound.right.size()), 0);
    EXPECT_EQ(sound.left.size(), 4050 * PER_MS + 1);
}

} // namespace
