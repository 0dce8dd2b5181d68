// The real port_write goes to the device chosen before the first write; the
// signal handlers and a run's start reach it here.
#include "platform.h"
#include "real.h"
#include "real_devices.h"
#include "register_values.h"

namespace {

using kind = device_choice::kind;

// What each device does with the seam's calls, in the order of device_choice::kind.
struct device_calls {
    void (*write)(std::uint16_t address, std::uint8_t value);
    void (*darken)();
    void (*relight)();
    void (*release)(bool in_handler);
    void (*reopen)(); // a lost device taken again; nullptr: it is never lost
};

// No device: the writes go nowhere, and nothing is ever taken or lost.
void nowhere_write(std::uint16_t, std::uint8_t) {}
void nothing() {}
void nothing_released(bool) {}

// clang-format off
constexpr device_calls DEVICES[] = {
    // write          darken          relight          release          reopen
    {parport_write,   parport_darken, parport_relight, parport_release, nullptr},
    {gpio_write,      gpio_darken,    gpio_relight,    gpio_release,    gpio_reopen},
    {pwm_write,       pwm_darken,     pwm_relight,     pwm_release,     pwm_reopen},
    {nowhere_write,   nothing,        nothing,         nothing_released, nullptr},
};
// clang-format on

constinit kind chosen_kind = kind::parport;
constinit const device_calls* chosen = &DEVICES[0];

// What the registers hold, for a level write on a device without dimming of
// its own.
register_values written;

} // namespace

bool choose_device(std::string_view device, std::string& problem) {
    device_choice choice;
    if (!parse_device(device, choice, problem)) {
        return false;
    }
    chosen_kind = choice.what;
    chosen = &DEVICES[static_cast<std::size_t>(choice.what)];
    switch (choice.what) {
    case kind::gpio:
        gpio_choose(choice.gpio);
        break;
    case kind::pwm:
        pwm_choose(choice.pwm);
        break;
    case kind::parport:
        parport_choose(choice.parport);
        break;
    case kind::sim:
        break;
    }
    return true;
}

void port_write(std::uint16_t address, std::uint8_t value) {
    remember(written, address, value);
    chosen->write(address, value);
}

std::uint32_t dimming_steps(float carrier_hz) {
    return chosen_kind == kind::pwm ? pwm_carrier(carrier_hz) : 0;
}

void port_write_level(std::uint16_t address, std::uint8_t mask, std::uint32_t level) {
    if (chosen_kind == kind::pwm) {
        pwm_write_level(address, mask, level);
    } else {
        port_write(address, with_level(written, address, mask, level));
    }
}

void darken_devices() { chosen->darken(); }

void relight_devices() { chosen->relight(); }

void release_devices() { chosen->release(true); }

void reopen_lost_devices() {
    if (chosen->reopen != nullptr) {
        chosen->reopen();
    }
}
