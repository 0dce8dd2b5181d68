// The real platform's start-up: the clock first, so that the terminal is
// taken under the scheduling the run flashes with.
#include "platform.h"
#include "real.h"

void platform_start() {
    lower_timer_slack();
    start_realtime();
    start_terminal();
}
