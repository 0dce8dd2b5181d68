#include "sound_file.h"

#include "generator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sndfile.h>
#include <span>
#include <utility>

namespace sound {

namespace {

constexpr int FLAC_LEVEL = 1;

} // namespace

std::vector<char> wav_header(std::uint64_t frames) {
    constexpr std::uint32_t BYTES_PER_FRAME = CHANNELS * 2;
    const auto data_bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frames * BYTES_PER_FRAME, 0xFFFF'FFFFULL - 36));
    std::vector<char> header;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) {
            header.push_back(s[i]);
        }
    };
    auto number = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    text("RIFF");
    number(36 + data_bytes, 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2); // integer samples
    number(CHANNELS, 2);
    number(RATE, 4);
    number(RATE * BYTES_PER_FRAME, 4);
    number(BYTES_PER_FRAME, 2);
    number(16, 2);
    text("data");
    number(data_bytes, 4);
    return header;
}

bool write_wav(const byte_sink& sink, const sound_settings& settings, const schedule& plan,
               std::uint64_t frames) {
    const std::vector<char> header = wav_header(frames);
    if (!sink.write(sink.context, header.data(), header.size())) {
        return false;
    }
    generator gen = make_generator(settings);
    constexpr std::size_t CHUNK_FRAMES = 65536; // 256 KiB a write
    std::vector<std::int16_t> samples(CHUNK_FRAMES * CHANNELS);
    std::vector<char> bytes(samples.size() * 2);
    for (std::uint64_t done = 0; done < frames;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_FRAMES, frames - done));
        std::span<std::int16_t> chunk(samples.data(), n * CHANNELS);
        render(gen, plan, chunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(chunk[i]);
            bytes[2 * i] = static_cast<char>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(u >> 8);
        }
        if (!sink.write(sink.context, bytes.data(), chunk.size() * 2)) {
            return false;
        }
        done += n;
    }
    return true;
}

std::optional<file_format> format_of_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string extension;
    for (char c : name.substr(dot + 1)) {
        extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // clang-format off
    constexpr std::pair<std::string_view, file_format> EXTENSIONS[] = {
        // extension  format
        {"wav",       file_format::wav},
        {"flac",      file_format::flac},
        {"ogg",       file_format::ogg},
    };
    // clang-format on
    for (const auto& [word, format] : EXTENSIONS) {
        if (extension == word) {
            return format;
        }
    }
    return std::nullopt;
}

int sndfile_format(file_format format, std::uint64_t frames) {
    constexpr std::uint64_t WAV_DATA_BYTES = 0xFFFF'FFFFULL - 44; // what its header can say
    switch (format) {
    case file_format::wav:
        return (frames * CHANNELS * 2 > WAV_DATA_BYTES ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
               SF_FORMAT_PCM_16;
    case file_format::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case file_format::ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

bool write_sound_file(int fd, file_format format, const sound_settings& settings,
                      const schedule& plan, std::uint64_t frames, std::string& why) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = CHANNELS;
    info.format = sndfile_format(format, frames);
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        why = sf_strerror(nullptr);
        return false;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        // libFLAC's level 1 (of 0 to 8): within 1 % of the size of its
        // default level 5 for a session's sound, in less than half the time.
        double level = FLAC_LEVEL / 8.0;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        // Should the length turn out to fit after all, a plain WAV.
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    generator gen = make_generator(settings);
    constexpr std::size_t CHUNK_FRAMES = 65536; // 256 KiB a write
    std::vector<std::int16_t> samples(CHUNK_FRAMES * CHANNELS);
    for (std::uint64_t done = 0; done < frames;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_FRAMES, frames - done));
        std::span<std::int16_t> chunk(samples.data(), n * CHANNELS);
        render(gen, plan, chunk);
        errno = 0;
        if (sf_writef_short(file, chunk.data(), static_cast<sf_count_t>(n)) !=
            static_cast<sf_count_t>(n)) {
            const int error = errno;
            why = error != 0 ? std::strerror(error) : sf_strerror(file);
            sf_close(file);
            return false;
        }
        done += n;
    }
    errno = 0;
    const int closed = sf_close(file); // the header, and what the encoder still holds
    if (closed != 0) {
        why = errno != 0 ? std::strerror(errno) : sf_error_number(closed);
        return false;
    }
    return true;
}

} // namespace sound
