// The sound of a whole run as a WAV file, as the simulator writes it.
#pragma once

#include "announcements.h"
#include "schedule.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace sound {

// A WAV header for frames stereo 16-bit frames at RATE.
std::vector<char> wav_header(std::uint64_t frames);

// Renders the whole schedule from time 0 into a WAV stream: frames frames,
// sample n at n / RATE seconds.
void write_wav(std::ostream& out, const sound_settings& settings, const schedule& plan,
               std::uint64_t frames);

} // namespace sound
