/*
 * Lowers the timer slack and starts realtime before taking the terminal.
 */
#include "platform.h"
#include "real.h"
#include "timing.h"

void platform_start() {
    lower_timer_slack();
    start_realtime();
    start_terminal();
}
