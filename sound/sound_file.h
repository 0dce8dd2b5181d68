// The sound of a whole run as a WAV file, as the simulator writes it.
#pragma once

#include "announcements.h"
#include "schedule.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// libsndfile's format for frames stereo frames: 16-bit WAV, as RF64 when the
// data is past what a WAV header can say (4 GiB); 16-bit FLAC; Ogg Vorbis.
int sndfile_format(file_format format, std::uint64_t frames);

// Renders the whole schedule from time 0 into the empty file open at fd (the
// descriptor stays open): frames frames, sample n at n / RATE seconds. False,
// with the reason in why, at the first failure.
bool write_sound_file(int fd, file_format format, const sound_settings& settings,
                      const schedule& plan, std::uint64_t frames, std::string& why);

} // namespace sound
