// What the real GPIO files share of libgpiod (defined in real_gpio.cpp): a
// chip opened and the lines of a choice found on it.
#pragma once

#include "gpio_lines.h"

#include <gpiod.h>

// Opens the chip that choice names into chip and puts its lines, in the
// choice's order, into lines. False, with what failed in trouble, when the
// chip cannot be opened (chip is then null) or has no such line (chip stays
// open, for the caller to close).
bool find_gpio_lines(const gpio_choice& choice, gpiod_chip*& chip, gpiod_line_bulk& lines,
                     gpio_trouble& trouble);
