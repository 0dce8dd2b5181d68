#include "platform.h"
#include "player.h"

int main(int argc, char** argv) {
    platform_start();
    return player::player_command(argc, argv);
}
