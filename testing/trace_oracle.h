// What a run's port writes must become at the hardware libraries: the
// simulator's trace turned into the calls that the stand-in libieee1284,
// libgpiod and PWM class (devices/tests) log, for the device the real
// program was given.
#pragma once

#include "device.h"

#include <string>
#include <vector>

namespace oracle {

struct port_write {
    unsigned port;
    unsigned value; // for a level write, its mask
    // A level write (a device that dims by itself): the mask's bits at level
    // of steps.
    bool level_write = false;
    unsigned level = 0;
    unsigned steps = 0;
};

// The writes of a simulator's trace (lines "TIME PORT VALUE" and "TIME PORT
// level MASK LEVEL/STEPS"), in order.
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
// given back at the end. (Level writes come only from a device that dims.)
std::vector<std::string> gpio_calls(const std::vector<port_write>& writes, const gpio_choice& gpio);

// The chip's files, named from its directory, as the stand-in PWM class
// logs them for a fresh chip: at the first write to the data register the
// export and unexport files opened, each channel exported, its duty_cycle,
// period and enable files opened, its period the default carrier's, its
// polarity normal and enabled, export closed. Each data write then sets
// each channel whose duty changes, to the whole period for a lit bit or 0;
// a level write the channels of its mask to its level (at most the period),
// at a new carrier (steps) every channel's period too, the others keeping
// their share, a shorter period after the duty and a longer one before.
// Nothing for any other address. At the end each channel to duty 0 when it
// is not, disabled, its files closed and unexported; unexport closed.
std::vector<std::string> pwm_calls(const std::vector<port_write>& writes, const pwm_choice& pwm);

// A number as the stand-ins log it: "0x" and at least digits hex digits.
std::string hex(unsigned value, int digits);

} // namespace oracle
