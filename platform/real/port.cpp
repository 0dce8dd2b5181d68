// The real port. Until the parallel port is driven, writes are dropped.
#include "platform.h"

void port_write(std::uint16_t, std::uint8_t) {}
