// GPIO lines in place of a parallel port: what each write does to the lines,
// and the notes, kept apart from libgpiod so that tests can give it made-up
// chips.
//
// Line i carries bit i of the data register (0x378): 1 is high, which lights
// an LED wired from the line through a resistor to ground. There is no
// control register (0x37A): writes of 0 to it are dropped silently, and the
// first one that would light a control line is noted once. Any other address
// is never written and is noted once. The chip is opened and the lines are
// requested at the first data write, as outputs, low, and kept until the
// program ends; when that fails, one note says why and nothing is written.
// When a setting fails (the adapter unplugged: ENODEV), one note says so and
// the lines are lost: later writes are dropped, and the run goes on, until a
// run starts and the lines are taken again (one note says when they are back).
#pragma once

#include "device.h"
#include "other_writes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The name the lines are requested under, shown by gpioinfo.
constexpr const char* GPIO_CONSUMER = "pulsarion";

enum class gpio_failure : std::uint8_t { none, no_chip, no_line, cannot_request, busy };

// Why the lines could not be taken.
struct gpio_trouble {
    gpio_failure what = gpio_failure::none;
    int error = 0;           // the errno of the failed call
    std::string chip;        // the chip's own name, once it is open
    unsigned chip_lines = 0; // how many lines it has, with no_line
    unsigned line = 0;       // the line at fault, with no_line and busy
    std::string holder;      // who holds a busy line, when the library says
};

// How the lines reach the machine's chips.
struct gpio_machine {
    void* context;
    // Opens the chip and requests the lines as outputs, all low, for the rest
    // of the run; false with what failed in trouble.
    bool (*take_lines)(void* context, const gpio_choice& choice, gpio_trouble& trouble);
    // Sets line i (in the choice's order) to values[i], 0 or 1, all at once;
    // gives 0, or the errno of a setting that failed.
    int (*set_lines)(void* context, std::span<const int> values);
    // Gives back lines that were lost, and their chip, before they are taken again.
    void (*drop_lines)(void* context);
    // Shows one note line (ending in a line end) to the user.
    void (*note)(void* context, std::string_view line);
};

enum class gpio_state : std::uint8_t { unopened, open, failed, lost };

struct gpio_router {
    gpio_choice choice;
    gpio_state state = gpio_state::unopened;
    other_writes others{}; // writes to the control register and other addresses
};

// The value of each of count lines for a data-register value.
void line_values(std::uint8_t value, std::span<int> values);

// The note for lines that could not be taken.
std::string trouble_note(const gpio_choice& choice, const gpio_trouble& trouble);

// What keeps lines from being read as a light sensor (the player names the
// sensor before it, and says that it goes on without it after).
std::string sensor_problem(const gpio_choice& choice, const gpio_trouble& trouble);

// The notes for lines lost mid-run (error: the errno of the failed setting),
// and for lines taken again.
std::string lost_note(const gpio_choice& choice, int error);
std::string back_note(const gpio_choice& choice);

// At a run's start: lost lines are taken again.
void gpio_route_reopen(gpio_router& router, const gpio_machine& machine);

// Carries out one port write on the lines.
void gpio_route_write(gpio_router& router, const gpio_machine& machine, std::uint16_t address,
                      std::uint8_t value);
