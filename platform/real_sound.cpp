// The real platform's sound is sound's ALSA output; a run's start also opens
// again a device that was lost.
#include "platform.h"
#include "real.h"
#include "real_alsa.h"

bool start_sound(const sound_settings& settings, std::string& problem) {
    return alsa_start(settings, problem);
}

void light_run_starts(const light_run& run) {
    reopen_lost_devices();
    alsa_run_starts(run);
}

void light_run_cut(std::uint32_t cycles_done) { alsa_run_cut(cycles_done); }

void light_rests() { alsa_rests(); }

void sound_changes(const sound_change& change) { alsa_sound_changes(change); }
