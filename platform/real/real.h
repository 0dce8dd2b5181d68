// Shared inside the real platform.
#pragma once

// Shows the console text written so far. Called before every wait and read.
void flush_console();
