// The configurator: finds the pins of the user's two LEDs, decides which is the
// left eye and which the right, and writes zor.cfg for the player.
#pragma once

#include "channels.h"

#include <optional>

namespace configurator {

// The program's one channel pair, filled by the eye assignment; all 0 before.
extern channel_pair pair;

// The connector pins announced for the control register's bits 0 to 4.
constexpr int CONTROL_PIN_TABLE[5] = {1, 14, 16, 17, 10};

// The whole program: darkens the port, runs the dialogue, writes zor.cfg and
// darkens the port again. Returns the exit status: 0, also when the probe
// found no line (nothing is written then); 1 when zor.cfg could not be written.
int configurator_main();

// The program run from its command line (argv[0] its name): the options
// checked, then the dialogue. Returns the exit status.
int configurator_command(int argc, char** argv);

// The dialogue from the title to the eye message; fills pair. False when a
// probe found no line (its message has been printed).
bool wiring_wizard();

// Turns the lines off one by one, data register first, then the control
// register, until the user says the LED went dark. Gives the channel turned
// off last; nothing, after its message, when the LED went dark on no line.
std::optional<light_channel> probe_wire();

// The eye assignment: the left eye gets the channel with the greater port
// and, on the same port, the greater mask; equal channels go right first.
// Sets pair and prints the message saying where each eye is.
void assign_eyes(const light_channel& first, const light_channel& second);

} // namespace configurator
