// The countdown and the session programs: the three built in, and any session
// file, each run as its steps and its rule on Esc say.
#pragma once

#include "session.h"

#include <cstdint>

namespace player {

// Asks for a time and counts it down; 1 to start the session, 0 when a key
// (left unread) or the end of input cancelled it.
int count_down();

// Counts count seconds down, as count_down does once it has the time.
int count_down_from(std::int16_t count);

// Prints the heading and runs the steps, each a slip or a strobe run; after
// an aborted step, ends or goes on with the next as the session says. True
// when the session was not ended early.
bool run_session(const session_program& program);

// The session programs of menu entries 3, 4 and 5.
extern const session_program DELTA_FORCE;
extern const session_program QUICK_THETA;
extern const session_program PLASTIK;
void delta_force();
void quick_theta();
void plastik();

} // namespace player
