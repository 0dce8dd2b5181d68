// The bench's port: every write timestamped into a buffer allocated before
// the runs, so that recording costs no more than reading the clock.
#pragma once

#include "stamps.h"

#include <span>

void start_stamps(std::size_t capacity);
void clear_stamps();
std::span<const port_stamp> stamps();
