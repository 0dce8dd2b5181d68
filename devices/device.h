// The device that carries the port writes: a parallel port or GPIO lines.
//
// Whatever the device, the programs write to 0x378 for its data register and
// 0x37A for its control register. Both platforms check a device's name here,
// so that the simulator takes and refuses exactly what the real programs do.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Which parallel port: any (the one at 0x378, else the first listed), or the
// one of that name or base address.
struct parport_choice {
    enum class by : std::uint8_t { any, name, base };
    by how = by::any;
    std::string name;       // with by::name
    unsigned long base = 0; // with by::base
};

constexpr std::size_t MAX_GPIO_LINES = 8; // one for each data bit

// GPIO lines of one chip: lines[i] carries data bit i.
struct gpio_choice {
    std::string chip; // a name, path, number or label
    unsigned lines[MAX_GPIO_LINES]{};
    std::size_t line_count = 0;
};

struct device_choice {
    enum class kind : std::uint8_t { parport, gpio };
    kind what = kind::parport;
    parport_choice parport;
    gpio_choice gpio;
};

constexpr const char* DEFAULT_DEVICE = "parport";

// Reads a device's name (parport, parport:NAME, parport:0xBASE or
// gpio:CHIP:LINES). Gives false, with what is wrong in problem, for any other.
bool parse_device(std::string_view text, device_choice& choice, std::string& problem);

// Light sensors before the eyes: at most one input line for each.
constexpr std::size_t MAX_SENSOR_LINES = 2;

// Reads a light sensor's name, gpio:CHIP:LINE or gpio:CHIP:LINE,LINE (the
// left eye's sensor, then the right's). Gives false, with what is wrong in
// problem, for any other.
bool parse_sensor(std::string_view text, gpio_choice& choice, std::string& problem);

// What is wrong with a sensor on lines the device lights the LEDs with
// (lines of the same chip, by the same name); "" when nothing is.
std::string sensor_clash(const device_choice& device, const gpio_choice& sensor);

// The device's name as the user writes it, for notes.
std::string device_name(const device_choice& choice);

// For notes: an I/O address as the programs name it ("0x0378"), and the
// lines of a GPIO choice ("17,27").
std::string hex_address(unsigned long address);
std::string line_list(const gpio_choice& choice);

// The device forms, one example each, for a program's usage.
extern const char* const DEVICE_USAGE;
