// The simulator's sound file, written beside its trace, measured against it.
#include "noise.h"
#include "program_runner.h"
#include "rendered.h"
#include "sound_file.h"
#include "spectrum.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <unistd.h>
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

// The stretch of an ear from from_s for seconds, in seconds from start.
std::vector<double> stretch(const std::vector<int>& ear, std::size_t start, double from_s,
                            double seconds) {
    const auto from = start + static_cast<std::size_t>(from_s * 48000);
    const auto to = from + static_cast<std::size_t>(seconds * 48000);
    EXPECT_LE(to, ear.size());
    if (to > ear.size()) {
        return {};
    }
    return {ear.begin() + static_cast<std::ptrdiff_t>(from),
            ear.begin() + static_cast<std::ptrdiff_t>(to)};
}

double rms(const std::vector<double>& x) {
    double squares = 0;
    for (double v : x) {
        squares += v * v;
    }
    return std::sqrt(squares / static_cast<double>(x.size()));
}

// A session's sound statements, rendered without --sound: the carriers, the
// glide, the level and the pink noise are where the file puts them.
TEST(Sound, ASessionsStatementsAreHeardWhereTheFileSays) {
    test_files::scratch_directory dir;
    test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
    test_files::write_file("sounds.session", "carrier 150\n"
                                             "volume 40\n"
                                             "noise pink 20\n"
                                             "strobe 10 20 S\n"
                                             "carrier 250 over 30s\n"
                                             "strobe 10 40 S\n"
                                             "rest 10\n");
    const runner::result run = runner::run(
        {.argv = {PULSARION_BIN_DIR "/pulsarion-sim", "player", "--trace", "trace", "--sound-file",
                  "run.wav", "--session", "sounds.session", "--countdown", "0"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const stereo sound = from_wav(test_files::read_file("run.wav"));
    // The session starts with the light's first flash.
    std::istringstream trace(test_files::read_file("trace"));
    std::uint64_t at = 0;
    std::string port, value;
    std::optional<std::uint64_t> first_flash;
    while (!first_flash && trace >> at >> port >> value) {
        if (value != "0x00") {
            first_flash = at;
        }
    }
    ASSERT_TRUE(first_flash);
    const std::size_t start = sample_at_us(*first_flash);
    ASSERT_GE(sound.left.size(), start + 70 * 48000);
    using testing_spectrum::strongest_tone;
    struct tone_case {
        double at_s;
        double left_hz; // the right ear a beat of 10 Hz above it
        double within_hz;
    };
    // clang-format off
    const tone_case tones[] = {
        // at   left   within
        {5,     150,   0.2},  // before the glide
        {19.5,  150,   0.2},
        {34.75, 200,   0.5},  // half way through it (the stretch's middle at 35 s)
        {55,    250,   0.2},  // after it
    };
    // clang-format on
    constexpr double LEVEL = 0.40 * 32767;
    for (const tone_case& c : tones) {
        SCOPED_TRACE(c.at_s);
        const auto left = strongest_tone(stretch(sound.left, start, c.at_s, 0.5), 50, 1000);
        const auto right = strongest_tone(stretch(sound.right, start, c.at_s, 0.5), 50, 1000);
        EXPECT_NEAR(left.hz, c.left_hz, c.within_hz);
        EXPECT_NEAR(right.hz, c.left_hz + 10, c.within_hz);
        EXPECT_NEAR(left.amplitude, LEVEL, 0.03 * LEVEL);
        EXPECT_NEAR(right.amplitude, LEVEL, 0.03 * LEVEL);
    }
    // In the rest the tones are gone and the pink noise goes on, at a fifth of
    // full level, the same in both ears.
    const std::vector<double> rest = stretch(sound.left, start, 61, 8.5);
    EXPECT_EQ(rest, stretch(sound.right, start, 61, 8.5));
    EXPECT_NEAR(testing_spectrum::slope_db_per_octave(rest), -3, 1);
    sound::noise_source pink = sound::make_noise(sound::noise_colour::pink, 1);
    std::vector<double> unit(rest.size());
    sound::fill_noise(pink, unit);
    const double expected = 0.2 * 32767 * rms(unit);
    EXPECT_NEAR(rms(rest), expected, 0.05 * expected);
    EXPECT_LT(strongest_tone(rest, 140, 270).amplitude, 0.02 * LEVEL);
    // At the end the noise fades out over 20 ms rather than stopping dead.
    const std::size_t last = sound.left.size();
    EXPECT_GT(peak(sound.left, last - 20 * PER_MS, last - 15 * PER_MS), 0.2 * expected);
    EXPECT_LT(peak(sound.left, last - PER_MS / 2, last), 0.15 * expected); // a peak at 3 rms
}

// A file with sound statements sounds without --sound; off, on the command
// line or in the environment, silences it; the options give the sound before
// the file's first statement.
TEST(Sound, TheCommandLineGivesTheSoundBeforeTheFilesFirstStatementOrSilencesIt) {
    test_files::scratch_directory dir;
    test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
    test_files::write_file("late.session", "strobe 10 4 S\n"
                                           "noise white 10\n"
                                           "strobe 10 4 S\n");
    struct option_case {
        std::vector<std::string> options;
        std::vector<std::string> env;
        double carrier_hz; // 0: silent throughout
        double level;      // of the tones, in the first step
    };
    // clang-format off
    const option_case cases[] = {
        // options                                      env                       carrier level
        {{},                                            {},                       200,    0.30},
        {{"--carrier", "300", "--volume", "60"},        {},                       300,    0.60},
        {{"--sound", "binaural", "--carrier", "120"},   {},                       120,    0.30},
        {{"--sound", "off"},                            {},                       0,      0},
        {{},                                            {"PULSARION_SOUND=off"},  0,      0},
        {{"--sound", "binaural"},                       {"PULSARION_SOUND=off"},  200,    0.30},
    };
    // clang-format on
    for (const option_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + testing::PrintToString(c.env));
        std::vector<std::string> argv = {PULSARION_BIN_DIR "/pulsarion-sim",
                                         "player",
                                         "--sound-file",
                                         "run.wav",
                                         "--session",
                                         "late.session",
                                         "--countdown",
                                         "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const runner::result run = runner::run({.argv = argv, .env = c.env});
        ASSERT_EQ(run.status, 0) << run.err;
        const stereo sound = from_wav(test_files::read_file("run.wav"));
        ASSERT_GE(sound.left.size(), 8u * 48000);
        if (c.carrier_hz == 0) {
            EXPECT_EQ(peak(sound.left, 0, sound.left.size()), 0);
            EXPECT_EQ(peak(sound.right, 0, sound.right.size()), 0);
            continue;
        }
        // The first step: the options' tone; the second: the noise under it.
        const std::vector<double> first(sound.left.begin() + 2 * 48000 + 24000,
                                        sound.left.begin() + 3 * 48000 + 24000);
        const auto tone = testing_spectrum::strongest_tone(first, 50, 1000);
        EXPECT_NEAR(tone.hz, c.carrier_hz, 0.2);
        EXPECT_NEAR(tone.amplitude, c.level * 32767, 0.02 * c.level * 32767);
        EXPECT_LT(rms(first), 0.75 * c.level * 32767); // a sine's: 0.71 of its amplitude
        const std::vector<double> second(sound.left.begin() + 6 * 48000,
                                         sound.left.begin() + 7 * 48000);
        sound::noise_source white = sound::make_noise(sound::noise_colour::white, 1);
        std::vector<double> unit(second.size());
        sound::fill_noise(white, unit);
        const double noise = 0.1 * 32767 * rms(unit);
        const double added = rms(second) * rms(second) - rms(first) * rms(first);
        EXPECT_NEAR(added, noise * noise, 0.2 * noise * noise);
    }
}

// With sound on, + and - during a run raise and lower the level by 3 dB from
// the cycle they are read in; without sound they change nothing.
TEST(Sound, PlusAndMinusRaiseAndLowerTheLevelByThreeDecibels) {
    test_files::scratch_directory dir;
    test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
    test_files::write_file("ten.session", "strobe 10 10 S\n");
    const std::vector<std::string> keys = {"--key", "3=43", "--key", "6=45", "--key", "6.5=45"};
    auto sim = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = {PULSARION_BIN_DIR "/pulsarion-sim",
                                         "player",
                                         "--trace",
                                         "trace",
                                         "--session",
                                         "ten.session",
                                         "--countdown",
                                         "0"};
        argv.insert(argv.end(), more.begin(), more.end());
        const runner::result run = runner::run({.argv = argv});
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    };
    std::vector<std::string> sounding = {"--sound", "binaural", "--sound-file", "run.wav"};
    sounding.insert(sounding.end(), keys.begin(), keys.end());
    const runner::result with_keys = sim(sounding);
    const std::string trace = test_files::read_file("trace");
    const stereo sound = from_wav(test_files::read_file("run.wav"));
    struct level_case {
        double at_s;
        double level; // of full scale
    };
    const double step = std::pow(10.0, 3.0 / 20);
    const level_case levels[] = {{2.5, 0.30}, {4, 0.30 * step}, {7.5, 0.30 / step}};
    for (const level_case& c : levels) {
        SCOPED_TRACE(c.at_s);
        const auto tone =
            testing_spectrum::strongest_tone(stretch(sound.left, 0, c.at_s, 0.5), 50, 1000);
        EXPECT_NEAR(tone.amplitude, c.level * 32767, 0.01 * c.level * 32767);
        EXPECT_NEAR(tone.hz, 200, 0.2);
    }
    EXPECT_LE(largest_step(sound.left), step_allowed(0.30 * step * 32767, 200, 1.0 / 960));
    // The light is the same with the keys or without; and without sound the
    // keys leave everything as it was.
    const runner::result plain = sim({});
    const std::string plain_trace = test_files::read_file("trace");
    EXPECT_EQ(trace, plain_trace);
    const runner::result silent_keys = sim(keys);
    EXPECT_EQ(test_files::read_file("trace"), plain_trace);
    EXPECT_EQ(silent_keys.out, plain.out);
    EXPECT_EQ(with_keys.out, plain.out);
}

// A sound file read back through libsndfile: its format, rate, channels and
// samples.
struct read_back {
    int format = 0;
    int rate = 0;
    int channels = 0;
    std::vector<short> samples;
};

read_back read_sound_file(const std::string& path) {
    read_back out;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return out;
    }
    out.format = info.format;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(file, out.samples.data(), info.frames), info.frames);
    sf_close(file);
    return out;
}

// --sound-file writes the format its extension names: WAV, FLAC (the same
// samples) or Ogg Vorbis (the same length, the tone kept); another name is
// refused before the run.
TEST(Sound, TheSoundFilesFormatFollowsItsExtension) {
    test_files::scratch_directory dir;
    test_files::write_file("zor.cfg", "; DO NOT EDIT\n; test\n888\n1\n888\n2\n");
    test_files::write_file("four.session", "strobe 10 4 S\n");
    auto render = [](const std::string& name) {
        return runner::run(
            {.argv = {PULSARION_BIN_DIR "/pulsarion-sim", "player", "--sound-file", name, "--sound",
                      "binaural", "--session", "four.session", "--countdown", "0"}});
    };
    ASSERT_EQ(render("run.wav").status, 0);
    const read_back wav = read_sound_file("run.wav");
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.samples.size(), 2 * (4050 * PER_MS + 1));
    // The hand-made reader agrees, sample for sample.
    const stereo own = from_wav(test_files::read_file("run.wav"));
    ASSERT_EQ(own.left.size() * 2, wav.samples.size());
    EXPECT_EQ(own.left[3 * 48000], wav.samples[2 * 3 * 48000]);
    EXPECT_EQ(own.right[3 * 48000], wav.samples[2 * 3 * 48000 + 1]);
    struct format_case {
        const char* name;
        int format;
        bool lossless;
    };
    // clang-format off
    const format_case cases[] = {
        // name        format                                 lossless
        {"run.flac",   SF_FORMAT_FLAC | SF_FORMAT_PCM_16,     true},
        {"RUN.FLAC",   SF_FORMAT_FLAC | SF_FORMAT_PCM_16,     true},
        {"run.ogg",    SF_FORMAT_OGG | SF_FORMAT_VORBIS,      false},
    };
    // clang-format on
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        const runner::result run = render(c.name);
        ASSERT_EQ(run.status, 0) << run.err;
        const read_back back = read_sound_file(c.name);
        EXPECT_EQ(back.format, c.format);
        EXPECT_EQ(back.rate, 48000);
        EXPECT_EQ(back.channels, 2);
        ASSERT_EQ(back.samples.size(), wav.samples.size());
        if (c.lossless) {
            EXPECT_EQ(back.samples, wav.samples);
            EXPECT_LT(test_files::read_file(c.name).size(),
                      test_files::read_file("run.wav").size() / 2);
        } else {
            std::vector<double> left;
            for (std::size_t i = 2 * 2 * 48000; i < 2 * 3 * 48000; i += 2) {
                left.push_back(back.samples[i]);
            }
            const auto tone = testing_spectrum::strongest_tone(left, 50, 1000);
            EXPECT_NEAR(tone.hz, 200, 0.2);
            EXPECT_NEAR(tone.amplitude, 0.30 * 32767, 0.03 * 32767);
        }
    }
    const runner::result other = render("run.mp3");
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "pulsarion-sim: the sound file run.mp3: its name ends in .wav, .flac or "
                         ".ogg, which gives its format\n");
    EXPECT_FALSE(std::filesystem::exists("run.mp3"));
}

// A WAV whose data a RIFF header cannot say (4 GiB and more) turns RF64 as it
// passes that size; below it, it stays a plain WAV. Here the limit is set low.
TEST(Sound, AWavPastWhatItsHeaderCanSayBecomesRf64AsItIsWritten) {
    test_files::scratch_directory dir;
    std::vector<std::int16_t> samples(2 * 3000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 7919 % 65536 - 32768);
    }
    for (const std::uint64_t limit : {std::uint64_t{100'000}, std::uint64_t{10'000}}) {
        SCOPED_TRACE(limit);
        const int fd = ::open("run.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        sound::sound_stream stream;
        stream.wav_limit_bytes = limit;
        std::string why;
        ASSERT_TRUE(sound::open_stream(stream, fd, sound::file_format::wav, why)) << why;
        for (std::size_t at = 0; at < samples.size(); at += 2 * 1000) { // three writes
            ASSERT_TRUE(sound::write_frames(
                stream, std::span<const std::int16_t>(samples).subspan(at, 2 * 1000), why))
                << why;
        }
        ASSERT_TRUE(sound::close_stream(stream, why)) << why;
        ::close(fd);
        SF_INFO info{};
        SNDFILE* file = sf_open("run.wav", SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK,
                  limit >= 12'000 ? SF_FORMAT_WAV : SF_FORMAT_RF64);
        ASSERT_EQ(info.frames, 3000);
        std::vector<std::int16_t> back(samples.size());
        EXPECT_EQ(sf_readf_short(file, back.data(), 3000), 3000);
        sf_close(file);
        EXPECT_EQ(back, samples);
    }
    EXPECT_EQ(sound::format_of_name("a/b.c/run"), std::nullopt);
    EXPECT_EQ(sound::format_of_name("x.Ogg"), sound::file_format::ogg);
}

} // namespace

namespace {

// A long render shows how far it has come: on a terminal a line on standard
// error rewritten in place and cleared at the end, on a pipe nothing; with
// --progress-fd lines of the virtual time reached, growing.
TEST(Sound, ALongRenderShowsItsProgressOnATerminalAndNoneOnAPipe) {
    test_files::scratch_directory dir;
    test_files::write_file("long.session", "sound binaural\nstrobe 10 3:00 S\n");
    const std::vector<std::string> argv{PULSARION_BIN_DIR "/pulsarion-sim",
                                        "--sound-file",
                                        "long.wav",
                                        "player",
                                        "--session",
                                        "long.session",
                                        "--countdown",
                                        "0"};
    const runner::result on_terminal =
        runner::run({.argv = argv, .terminal = true, .error_on_terminal = true});
    ASSERT_EQ(on_terminal.status, 0) << on_terminal.out;
    // (the first line is shown once; each one after it clears the one before)
    const std::size_t line = on_terminal.out.find("pulsarion-sim: rendering the sound: ");
    ASSERT_NE(line, std::string::npos) << on_terminal.out;
    EXPECT_NE(on_terminal.out.find(" of the run", line), std::string::npos);
    EXPECT_TRUE(on_terminal.out.ends_with("\r\x1b[K")) << on_terminal.out.substr(line);

    std::vector<std::string> to_fd = argv;
    to_fd.insert(to_fd.begin() + 1, {"--progress-fd", "3"});
    const runner::result on_pipe = runner::run({.argv = to_fd, .side = true});
    ASSERT_EQ(on_pipe.status, 0) << on_pipe.err;
    EXPECT_EQ(on_pipe.err, "");
    std::istringstream lines(on_pipe.side);
    std::uint64_t ms = 0;
    std::uint64_t last = 0;
    std::size_t told = 0;
    while (lines >> ms) {
        EXPECT_GE(ms, last);
        EXPECT_LE(ms, 180'000u);
        last = ms;
        ++told;
    }
    EXPECT_GE(told, 1u) << on_pipe.side;
    EXPECT_NE(test_files::read_file("long.wav").size(), 0u);
}

} // namespace
