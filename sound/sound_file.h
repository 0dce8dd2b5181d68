// The sound of a whole run as a WAV file, as the simulator writes it.
#pragma once

#include "announcements.h"
#include "schedule.h"

#include <cstddef>
#include <cstdint>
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

} // namespace sound
