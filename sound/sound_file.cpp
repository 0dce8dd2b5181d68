/*
 * Turns a light schedule into stored sound, rendered in chunks of 65536 frames, by two routes.
 * write_wav sends a header and then the samples to a byte_sink, so it needs the frame count
 * beforehand. write_sound_file opens a sound_stream, feeds it and closes it; the stream's frames
 * count is what every later offset and size is worked out from. libsndfile does the writing until
 * a WAV would pass wav_limit_bytes; from then on samples go straight to the descriptor with
 * pwrite. The RF64 header is written only on closing, so open, write, close must run in that
 * order.
 */
#include "sound_file.h"

#include "generator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sndfile.h>
#include <span>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace sound {

namespace {

constexpr int FLAC_LEVEL = 1;

} // namespace

std::vector<char> wav_header(std::uint64_t frames) {
    constexpr std::uint32_t BYTES_PER_FRAME = CHANNELS * 2;
    // Capped so that 36 + data_bytes below still fits in 32 bits. One second is 48000 frames:
    // 192000 data bytes, and a RIFF size of 192036.
    const auto data_bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frames * BYTES_PER_FRAME, 0xFFFF'FFFFULL - 36));
    std::vector<char> header;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) {
            header.push_back(s[i]);
        }
    };
    // Lowest byte first, as RIFF wants, whatever the byte order of the machine.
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
    // One generator serves all chunks: a new one for each would begin again at time 0.
    generator gen = make_generator(settings);
    constexpr std::size_t CHUNK_FRAMES = 65536; // 256 KiB a write
    std::vector<std::int16_t> samples(CHUNK_FRAMES * CHANNELS);
    std::vector<char> bytes(samples.size() * 2);
    for (std::uint64_t done = 0; done < frames;) {
        // The last chunk may be short: 100000 frames go out as 65536 and then 34464.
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
    // A slash after the last dot means that the dot belongs to a directory: "takes.wav/one" has no
    // extension.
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

namespace {

constexpr std::uint32_t BYTES_PER_FRAME = CHANNELS * 2;
// 12 bytes for RF64, its size and WAVE, 8 + 28 for ds64, 8 + 16 for fmt and 8 for data's header
// make 80. rf64_header must give exactly this many, since the samples are placed by this number
// before the header is written.
constexpr std::size_t RF64_HEADER_BYTES = 80; // RF64, ds64, fmt and data's chunk header

int sndfile_format(file_format format) {
    switch (format) {
    case file_format::wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case file_format::flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case file_format::ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

// Reads errno, so it must be called before anything else can change it. Gives false so that a
// caller can return it directly.
bool failed(std::string& why, const char* what) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
}

// Moves size bytes at offset at with pread or pwrite, however many calls it
// takes; an end of file or a device that takes nothing fails with EIO.
template <typename Byte, typename Call>
bool whole_at(int fd, Byte* bytes, std::size_t size, std::uint64_t at, Call call) {
    while (size > 0) {
        const ssize_t n = call(fd, bytes, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A call that gives 0 sets no errno, and the caller's message is made from errno.
                errno = EIO;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool write_at(int fd, const char* bytes, std::size_t size, std::uint64_t at) {
    return whole_at(fd, bytes, size, at, pwrite);
}

bool read_at(int fd, char* bytes, std::size_t size, std::uint64_t at) {
    return whole_at(fd, bytes, size, at, pread);
}

void put_le(std::vector<char>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

void put_id(std::vector<char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

std::vector<char> rf64_header(std::uint64_t frames) {
    const std::uint64_t data = frames * BYTES_PER_FRAME;
    std::vector<char> h;
    put_id(h, "RF64");
    // The 32-bit sizes here and in data's header are all ones, which sends a reader to the 64-bit
    // ones in ds64.
    put_le(h, 0xFFFF'FFFF, 4);
    put_id(h, "WAVE");
    put_id(h, "ds64");
    put_le(h, 28, 4);
    // The RIFF size leaves out the first 8 bytes of the file: 72 + data. With 2^30 frames, data is
    // 4294967296 and this is 4294967368.
    put_le(h, RF64_HEADER_BYTES - 8 + data, 8); // the RIFF size
    put_le(h, data, 8);
    put_le(h, frames, 8);
    put_le(h, 0, 4); // no table
    put_id(h, "fmt ");
    put_le(h, 16, 4);
    put_le(h, 1, 2); // integer samples
    put_le(h, CHANNELS, 2);
    put_le(h, RATE, 4);
    put_le(h, RATE * BYTES_PER_FRAME, 4);
    put_le(h, BYTES_PER_FRAME, 2);
    put_le(h, 16, 2);
    put_id(h, "data");
    put_le(h, 0xFFFF'FFFF, 4);
    return h;
}

// Where the samples of the WAV file at fd begin, after its chunks' headers.
bool wav_data_at(int fd, std::uint64_t& at) {
    char head[12];
    if (!read_at(fd, head, sizeof head, 0)) {
        return false;
    }
    at = sizeof head;
    for (;;) {
        char chunk[8];
        if (!read_at(fd, chunk, sizeof chunk, at)) {
            return false;
        }
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            size |= std::uint32_t{static_cast<unsigned char>(chunk[4 + i])} << (8 * i);
        }
        at += sizeof chunk;
        if (std::string_view(chunk, 4) == "data") {
            return true;
        }
        // Chunks are padded to an even length, and the padding is not in size: a chunk of 5 bytes
        // takes 6. Without a data chunk the walk runs into the end of the file, and read_at fails.
        at += size + (size & 1);
    }
}

// The WAV written so far becomes the start of an RF64 file: its samples move
// up behind the larger header (from the end, so that none is overwritten
// before it is moved), and the rest are written after them as they come.
bool become_rf64(sound_stream& s, std::string& why) {
    SNDFILE* file = static_cast<SNDFILE*>(s.file);
    // Cleared before closing, so that close_stream does not close the handle again if a later step
    // fails.
    s.file = nullptr;
    if (sf_close(file) != 0) {
        return failed(why, "closing the WAV to make it RF64");
    }
    std::uint64_t from = 0;
    if (!wav_data_at(s.fd, from)) {
        return failed(why, "reading the WAV back");
    }
    constexpr std::size_t BLOCK = 1 << 20;
    std::vector<char> block(BLOCK);
    // left is both what remains to be moved and the offset of the block in hand. With 2.5 MiB, the
    // blocks start at 1.5 MiB, 0.5 MiB and 0, the last one half size. Going backwards is right
    // only because the samples move to a higher offset.
    for (std::uint64_t left = s.frames * BYTES_PER_FRAME; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, BLOCK));
        left -= n;
        if (!read_at(s.fd, block.data(), n, from + left) ||
            !write_at(s.fd, block.data(), n, RF64_HEADER_BYTES + left)) {
            return failed(why, "moving the samples up for the RF64 header");
        }
    }
    s.rf64 = true;
    return true;
}

} // namespace

bool open_stream(sound_stream& s, int fd, file_format format, std::string& why) {
    // Everything is reset but wav_limit_bytes, so a caller can set a lower limit before opening.
    s = sound_stream{nullptr, fd, format, 0, false, s.wav_limit_bytes};
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = CHANNELS;
    info.format = sndfile_format(format);
    // SF_FALSE keeps fd open after sf_close, which become_rf64 relies on. It also reads the
    // samples back, so for a WAV fd must be open for reading as well as writing.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        why = sf_strerror(nullptr);
        return false;
    }
    if (format == file_format::flac) {
        // libFLAC's level 1 (of 0 to 8): within 1 % of the size of its
        // default level 5 for a session's sound, in less than half the time.
        double level = FLAC_LEVEL / 8.0;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    s.file = file;
    return true;
}

bool write_frames(sound_stream& s, std::span<const std::int16_t> samples, std::string& why) {
    const std::uint64_t n = samples.size() / CHANNELS;
    // Checked before writing, so a block that would cross the limit goes wholly into the RF64
    // file. At the default limit 1073741812 frames fit; in chunks of 65536 the 16384th crosses it,
    // after some 6.2 hours of sound.
    if (s.format == file_format::wav && !s.rf64 &&
        (s.frames + n) * BYTES_PER_FRAME > s.wav_limit_bytes && !become_rf64(s, why)) {
        return false;
    }
    if (s.rf64) {
        std::vector<char> bytes(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<char>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(u >> 8);
        }
        if (!write_at(s.fd, bytes.data(), bytes.size(),
                      RF64_HEADER_BYTES + s.frames * BYTES_PER_FRAME)) {
            return failed(why, "writing");
        }
        // Counted only once written: the next offset and the final header both follow from frames.
        s.frames += n;
        return true;
    }
    SNDFILE* file = static_cast<SNDFILE*>(s.file);
    // Cleared so that a value found after a failure comes from this write; if it is still 0,
    // libsndfile's own message is used.
    errno = 0;
    if (sf_writef_short(file, samples.data(), static_cast<sf_count_t>(n)) !=
        static_cast<sf_count_t>(n)) {
        const int error = errno;
        why = error != 0 ? std::strerror(error) : sf_strerror(file);
        return false;
    }
    s.frames += n;
    return true;
}

bool close_stream(sound_stream& s, std::string& why) {
    if (s.rf64) {
        // Only now is the number of frames final. Until this write, the start of the file still
        // holds what the plain WAV had there.
        const std::vector<char> header = rf64_header(s.frames);
        return write_at(s.fd, header.data(), header.size(), 0) || failed(why, "writing");
    }
    SNDFILE* file = static_cast<SNDFILE*>(s.file);
    s.file = nullptr;
    // Nothing is left to close when become_rf64 failed after giving up the handle, or when the
    // stream was closed before.
    if (file == nullptr) {
        return true;
    }
    errno = 0;
    const int closed = sf_close(file); // the header, and what the encoder still holds
    if (closed != 0) {
        // The handle is gone after sf_close, so the message is looked up by the code it returned.
        why = errno != 0 ? std::strerror(errno) : sf_error_number(closed);
        return false;
    }
    return true;
}

bool write_sound_file(int fd, file_format format, const sound_settings& settings,
                      const schedule& plan, std::uint64_t frames, std::string& why) {
    sound_stream stream;
    if (!open_stream(stream, fd, format, why)) {
        return false;
    }
    generator gen = make_generator(settings);
    constexpr std::size_t CHUNK_FRAMES = 65536; // 256 KiB a write
    std::vector<std::int16_t> samples(CHUNK_FRAMES * CHANNELS);
    for (std::uint64_t done = 0; done < frames;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_FRAMES, frames - done));
        std::span<std::int16_t> chunk(samples.data(), n * CHANNELS);
        render(gen, plan, chunk);
        if (!write_frames(stream, chunk, why)) {
            // The stream is still closed to release libsndfile's handle, but why keeps the reason
            // of the failed write.
            std::string ignored;
            close_stream(stream, ignored);
            return false;
        }
        done += n;
    }
    return close_stream(stream, why);
}

} // namespace sound
