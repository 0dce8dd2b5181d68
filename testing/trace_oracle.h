// What a run's port writes must become at the hardware libraries: the
// simulator's trace turned into the calls that the stand-in libieee1284 and
// libgpiod (devices/tests) log, for the device the real program was given.
#pragma once

#include "device.h"

#include <string>
#include <vector>

namespace oracle {

struct port_write {
    unsigned port;
    unsigned value;
};

// The writes of a simulator's trace (lines "TIME PORT VALUE"), in order.
std::vector<port_write> writes_of(const std::string& trace);

// Parallel ports at these bases, all of which open; chosen is the one that
// 0x378 and 0x37A name (-1: the one at 0x378, else the first).
struct parallel_ports {
    std::vector<unsigned> bases = {0x378};
    int chosen = -1;
};

// None without a write. Else the ports looked for; each port opened and
// claimed before its first write; the data register at its base, the control
// register at base + 2 as line levels (bits 0, 1 and 3 flipped, bits 4 to 7
// left out); no call for any other address; the opened ports given back at
// the end, in the order of their bases.
std::vector<std::string> parallel_port_calls(const std::vector<port_write>& writes,
                                             const parallel_ports& ports);

// The chip opened and its lines taken as outputs, low, at the first write to
// the data register; each such write one setting of every line to its bit;
// nothing for any other address (the control register included); the lines
// given back at the end.
std::vector<std::string> gpio_calls(const std::vector<port_write>& writes, const gpio_choice& gpio);

// A number as the stand-ins log it: "0x" and at least digits hex digits.
std::string hex(unsigned value, int digits);

} // namespace oracle
