// The device that carries the port writes: a parallel port, GPIO lines or PWM
// channels; or none at all (sim: a rehearsal, the light's real engine and
// timing writing nowhere).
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

constexpr std::size_t MAX_PWM_CHANNELS = 8; // one for each data bit

// PWM channels of one chip of the kernel's PWM class: channels[i] carries data
// bit i.
struct pwm_choice {
    std::string chip; // pwmchipN (under /sys/class/pwm) or a path to a directory laid out like one
    unsigned channels[MAX_PWM_CHANNELS]{};
    std::size_t channel_count = 0;
};

// Where the kernel shows its PWM chips.
constexpr const char* PWM_CLASS_DIR = "/sys/class/pwm";

// The directory of a chip: pwmchipN under PWM_CLASS_DIR, a path as it is.
std::string pwm_chip_dir(const pwm_choice& choice);

struct device_choice {
    enum class kind : std::uint8_t { parport, gpio, pwm, sim };
    kind what = kind::parport;
    parport_choice parport;
    gpio_choice gpio;
    pwm_choice pwm;
};

constexpr const char* DEFAULT_DEVICE = "parport";
constexpr const char* NO_DEVICE = "sim"; // the writes go nowhere

// Reads a device's name (parport, parport:NAME, parport:0xBASE,
// gpio:CHIP:LINES, pwm:CHIP:CHANNELS or sim). Gives false, with what is wrong in
// problem, for any other.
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
std::string device_name(const gpio_choice& choice);
std::string device_name(const pwm_choice& choice);

// For the notes of devices that cannot be taken: what follows the failure,
// and what a user without permission may do.
constexpr const char* LEDS_STAY_DARK = "; the LEDs stay dark. ";
constexpr const char* JOIN_GPIO_GROUP =
    "Join the gpio group (sudo usermod -aG gpio $USER, and log in again) or run as root.\n";
bool is_permission(int error); // EACCES or EPERM

// For notes: an I/O address as the programs name it ("0x0378"), the lines
// of a GPIO choice ("17,27") and the channels of a PWM choice ("0,1").
std::string hex_address(unsigned long address);
std::string line_list(const gpio_choice& choice);
std::string channel_list(const pwm_choice& choice);

// The device forms, one example each, for a program's usage.
extern const char* const DEVICE_USAGE;
