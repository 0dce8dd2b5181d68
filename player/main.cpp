#include "player.h"

int main() { return player::player_main(); }
