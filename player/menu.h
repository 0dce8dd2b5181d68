// The player: its command line, its start-up, the mode menu and steady light.
#pragma once

namespace player {

// The whole program: darkens the port, loads the pair, runs the menu until
// the user quits. Returns the exit status.
int player_main();

// The program run from its command line (argv[0] its name): the options
// checked, then what they ask for. Returns the exit status.
int player_command(int argc, char** argv);

// One pass of the menu; 1 to show it again, 0 to quit.
int menu_pass();
void print_banner();

// Menu entry 1: both channels lit until Enter.
void lights_on_mode();

} // namespace player
