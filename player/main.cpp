/*
 * Starts the platform first, then returns the player command's result as exit status.
 */
#include "menu.h"
#include "platform.h"
#include "report.h"

int main(int argc, char** argv) {
    platform_start();
    return player::player_command(argc, argv);
}
