// The devices behind the real port_write, one file each.
#pragma once

#include "device.h"

#include <cstdint>

// A parallel port through libieee1284 (port.cpp).
void parport_choose(const parport_choice& choice);
void parport_write(std::uint16_t address, std::uint8_t value);

// GPIO lines through libgpiod (gpio.cpp).
void gpio_choose(const gpio_choice& choice);
void gpio_write(std::uint16_t address, std::uint8_t value);
