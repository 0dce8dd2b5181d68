// The devices behind the real port_write, one file each.
#pragma once

#include "device.h"
#include "text.h"

#include <cstdint>
#include <string_view>

// A device's notes (what went wrong, what to do) go to standard error, a
// line each; the routing code calls this with its own context pointer.
inline void note_on_stderr(void*, std::string_view line) { write_error(line); }

// A parallel port through libieee1284 (real_parport.cpp).
void parport_choose(const parport_choice& choice);
void parport_write(std::uint16_t address, std::uint8_t value);
// Safe in a signal handler: dark now; the last writes again; dark and given
// back for good (in a handler always written dark; otherwise only what may be
// lit, so that a run that ended dark writes nothing more).
void parport_darken();
void parport_relight();
void parport_release(bool in_handler);

// GPIO lines through libgpiod (real_gpio.cpp).
void gpio_choose(const gpio_choice& choice);
void gpio_write(std::uint16_t address, std::uint8_t value);
// As for the port; and the lines opened again after they were lost.
void gpio_darken();
void gpio_relight();
void gpio_release(bool in_handler);
void gpio_reopen();

// PWM channels through the kernel's PWM class (real_pwm.cpp), which dim by
// themselves: a carrier asked for (its steps given back) and level writes.
void pwm_choose(const pwm_choice& choice);
void pwm_write(std::uint16_t address, std::uint8_t value);
std::uint32_t pwm_carrier(float hz);
void pwm_write_level(std::uint16_t address, std::uint8_t mask, std::uint32_t level);
// As for the port and the lines: released dark, unexported.
void pwm_darken();
void pwm_relight();
void pwm_release(bool in_handler);
void pwm_reopen();
