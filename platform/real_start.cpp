// The real platform's start-up: the clock first, so that the terminal is
// taken under the scheduling the run flashes with; the terminal's signal
// handlers darken and release the devices.
#include "platform.h"
#include "real.h"

void platform_start() {
    lower_timer_slack();
    start_realtime();
    guard_light({darken_devices, relight_devices, release_devices});
    start_terminal();
}

// The machine's own clock: what cannot keep pace with the light is left out.
bool time_is_virtual() { return false; }

// The processors are kept awake from here on, so that the first waits of
// the light do not pay for the request.
void note_flash_timing() {
    note_missing_realtime();
    keep_processors_awake();
}
