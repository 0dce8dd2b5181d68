#include "configurator.h"

int main() { return configurator::configurator_main(); }
