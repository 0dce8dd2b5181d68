// The bench's port: every write timestamped into a buffer allocated before
// the runs, so that recording costs no more than reading the clock. Routed
// to PWM channels, each write is made on them too, through the real PWM
// device, and stamped once made; what each took is kept as well.
#pragma once

#include "device.h"
#include "stamps.h"

#include <span>

void start_stamps(std::size_t capacity);
void clear_stamps();
std::span<const port_stamp> stamps();

// From now on the writes go to these channels too (nullptr: no more); the
// channels are taken at the first write and kept until given back.
void route_to_pwm(const pwm_choice* channels);
void give_back_pwm();
// What each routed write took, in nanoseconds, since clear_stamps.
std::span<const std::int64_t> write_costs();
