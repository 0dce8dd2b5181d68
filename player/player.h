// The player: start-up, the mode menu, steady light, the strobe engine,
// frequency slips and the session programs.
#pragma once

#include "channels.h"

namespace player {

// The program's one channel pair, filled at start-up and never changed after.
extern channel_pair pair;

// The whole program: darkens the port, loads the pair, runs the menu until
// the user quits. Returns the exit status.
int player_main();

// One pass of the menu; 1 to show it again, 0 to quit.
int menu_pass();
void print_banner();

// Menu entry 1: both channels lit until Enter.
void lights_on_mode();

} // namespace player
