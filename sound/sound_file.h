// The sound of a whole run as a WAV file, as the simulator writes it.
#pragma once

#include "announcements.h"
#include "schedule.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sound {

// A WAV header for frames stereo 16-bit frames at RATE.
std::vector<char> wav_header(std::uint64_t frames);

// Where a rendered sound goes: its bytes, a block at a time, in order. Whether
// the bytes end up whole (a file replaced only when complete) is the sink's
// affair; the encoding knows nothing of files.
struct byte_sink {
    void* context;
    // False when the bytes could not be taken: nothing more is written.
    bool (*write)(void* context, const char* bytes, std::size_t size);
};

// Renders the whole schedule from time 0 into a WAV stream: frames frames,
// sample n at n / RATE seconds. Stops at the first write that fails, and then
// gives false.
bool write_wav(const byte_sink& sink, const sound_settings& settings, const schedule& plan,
               std::uint64_t frames);

// The formats a sound file is written in, through libsndfile, by its name.
enum class file_format { wav, flac, ogg };

// The format a name's extension (.wav, .flac, .ogg, in any case) asks for;
// nothing for another name.
std::optional<file_format> format_of_name(std::string_view name);

// A sound file written as it is rendered, through libsndfile, into the empty
// file open at fd (the descriptor stays open): 16-bit WAV, 16-bit FLAC or Ogg
// Vorbis. A WAV whose data grows past what a RIFF header can say
// (wav_limit_bytes, 4 GiB) becomes RF64 there and then: its data moves up to
// make room for the larger header, and the rest is written after it.
constexpr std::uint64_t WAV_DATA_BYTES = 0xFFFF'FFFFULL - 44;
struct sound_stream {
    void* file = nullptr; // libsndfile's, until it is RF64
    int fd = -1;
    file_format format = file_format::wav;
    std::uint64_t frames = 0;
    bool rf64 = false;
    std::uint64_t wav_limit_bytes = WAV_DATA_BYTES;
};

// Each gives false, with the reason in why, at the first failure.
bool open_stream(sound_stream& stream, int fd, file_format format, std::string& why);
// Stereo frames, left first.
bool write_frames(sound_stream& stream, std::span<const std::int16_t> samples, std::string& why);
// The header, and what the encoder still holds.
bool close_stream(sound_stream& stream, std::string& why);

// Renders the whole schedule from time 0 into the empty file open at fd:
// frames frames, sample n at n / RATE seconds.
bool write_sound_file(int fd, file_format format, const sound_settings& settings,
                      const schedule& plan, std::uint64_t frames, std::string& why);

} // namespace sound
