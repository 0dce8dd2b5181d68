// The real port_write goes to the device chosen before the first write; the
// signal handlers and a run's start reach it here.
#include "platform.h"
#include "real.h"
#include "real_devices.h"
#include "text.h"

namespace {

constinit device_choice::kind chosen_kind = device_choice::kind::parport;

} // namespace

void note_on_stderr(void*, std::string_view line) { write_error(line); }

bool choose_device(std::string_view device, std::string& problem) {
    device_choice choice;
    if (!parse_device(device, choice, problem)) {
        return false;
    }
    chosen_kind = choice.what;
    if (choice.what == device_choice::kind::gpio) {
        gpio_choose(choice.gpio);
    } else {
        parport_choose(choice.parport);
    }
    return true;
}

void port_write(std::uint16_t address, std::uint8_t value) {
    if (chosen_kind == device_choice::kind::gpio) {
        gpio_write(address, value);
    } else {
        parport_write(address, value);
    }
}

void darken_devices() {
    if (chosen_kind == device_choice::kind::gpio) {
        gpio_darken();
    } else {
        parport_darken();
    }
}

void relight_devices() {
    if (chosen_kind == device_choice::kind::gpio) {
        gpio_relight();
    } else {
        parport_relight();
    }
}

void release_devices() {
    if (chosen_kind == device_choice::kind::gpio) {
        gpio_release(true);
    } else {
        parport_release(true);
    }
}

void reopen_lost_devices() {
    if (chosen_kind == device_choice::kind::gpio) {
        gpio_reopen();
    }
}
