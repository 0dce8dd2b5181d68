// The sound played through ALSA on a thread of its own, from the light's
// announcements. The real platform's sound calls come here.
#pragma once

#include "announcements.h"

#include <cstdint>
#include <string>

// Opens the device and starts the thread for the rest of the run; false with
// what is wrong in problem when the device cannot be opened or set up.
bool alsa_start(const sound_settings& settings, std::string& problem);

// The light's announcements, as the seam's light_run_starts, light_run_cut
// and light_rests make them; nothing before alsa_start.
void alsa_run_starts(const light_run& run);
void alsa_run_cut(std::uint32_t cycles_done);
void alsa_rests();
void alsa_sound_changes(const sound_change& change);
