#include "platform.h"
#include "real.h"

void platform_start() {
    lower_timer_slack();
    start_terminal();
}
