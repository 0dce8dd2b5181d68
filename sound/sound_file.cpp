#include "sound_file.h"

#include "generator.h"

#include <algorithm>
#include <span>

namespace sound {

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
    constexpr std::size_t CHUNK_FRAMES = 4096;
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

} // namespace sound
