/*
 * Readies the platform, then exits with the status of the command line.
 */
#include "configurator.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform_start();
    return configurator::configurator_command(argc, argv);
}
