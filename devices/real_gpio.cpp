// Real GPIO lines through libgpiod (its v1 interface). Every call into the
// library is in this file. The chip is opened and the lines requested at the
// first data write, and kept until the program ends; every later write is one
// call that sets all the lines at once. At the end the lines are set low and
// released, also from a signal handler: there only the setting (an ioctl on
// the lines' descriptor) and the release run; the program ends right after.
#include "gpio_lines.h"
#include "real_devices.h"
#include "real_gpio_lines.h"
#include "text.h"

#include <atomic>
#include <cerrno>
#include <gpiod.h>
#include <unistd.h>

namespace {

struct real_gpio {
    gpiod_chip* chip = nullptr;
    gpiod_line_bulk lines{};
    gpio_router router; // open once the lines are requested
    // For the signal handlers: the lines are requested, and the value last
    // written to the data register.
    std::atomic<bool> held{false};
    std::atomic<std::uint8_t> last{0};

    // Gives the lines back at the end of the run, low; writes after that are
    // dropped.
    ~real_gpio() {
        gpio_release(false);
        if (chip != nullptr) {
            gpiod_chip_close(chip);
        }
        chip = nullptr;
        router.state = gpio_state::failed;
        silence(router.others);
    }
};

real_gpio gpio; // set up before main, given back after it

// Who holds one of the lines, after a request that found them busy.
void find_holder(gpio_trouble& trouble) {
    for (unsigned i = 0; i < gpio.lines.num_lines; ++i) {
        gpiod_line* line = gpio.lines.lines[i];
        if (gpiod_line_update(line) == 0 && gpiod_line_is_used(line)) {
            trouble.line = gpiod_line_offset(line);
            const char* consumer = gpiod_line_consumer(line);
            trouble.holder = consumer != nullptr ? consumer : "";
            return;
        }
    }
    trouble.line = gpiod_line_offset(gpio.lines.lines[0]);
}

bool take_lines(void*, const gpio_choice& choice, gpio_trouble& trouble) {
    if (!find_gpio_lines(choice, gpio.chip, gpio.lines, trouble)) {
        return false;
    }
    const int low[MAX_GPIO_LINES]{};
    errno = 0;
    if (gpiod_line_request_bulk_output(&gpio.lines, GPIO_CONSUMER, low) != 0) {
        trouble.error = errno;
        trouble.what = errno == EBUSY ? gpio_failure::busy : gpio_failure::cannot_request;
        if (trouble.what == gpio_failure::busy) {
            find_holder(trouble);
        }
        return false;
    }
    gpio.held.store(true);
    return true;
}

int set_lines(void*, std::span<const int> values) {
    errno = 0;
    if (gpiod_line_set_value_bulk(&gpio.lines, values.data()) != 0) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

void drop_lines(void*) {
    if (gpio.held.exchange(false)) {
        gpiod_line_release_bulk(&gpio.lines);
    }
    if (gpio.chip != nullptr) {
        gpiod_chip_close(gpio.chip);
        gpio.chip = nullptr;
    }
}

void set_all(std::uint8_t value) {
    int values[MAX_GPIO_LINES];
    std::span<int> lines(values, gpio.router.choice.line_count);
    line_values(value, lines);
    gpiod_line_set_value_bulk(&gpio.lines, values);
}

// Straight to standard error, past the console's buffer.
const gpio_machine MACHINE{nullptr, take_lines, set_lines, drop_lines, note_on_stderr};

} // namespace

bool find_gpio_lines(const gpio_choice& choice, gpiod_chip*& chip, gpiod_line_bulk& lines,
                     gpio_trouble& trouble) {
    errno = 0;
    chip = gpiod_chip_open_lookup(choice.chip.c_str());
    if (chip == nullptr) {
        trouble.what = gpio_failure::no_chip;
        trouble.error = errno != 0 ? errno : ENOENT;
        return false;
    }
    const char* name = gpiod_chip_name(chip);
    trouble.chip = name != nullptr ? name : choice.chip;
    unsigned chip_lines = gpiod_chip_num_lines(chip);
    gpiod_line_bulk_init(&lines);
    for (std::size_t i = 0; i < choice.line_count; ++i) {
        unsigned offset = choice.lines[i];
        gpiod_line* line = offset < chip_lines ? gpiod_chip_get_line(chip, offset) : nullptr;
        if (line == nullptr) {
            trouble.what =
                offset < chip_lines ? gpio_failure::cannot_request : gpio_failure::no_line;
            trouble.error = errno;
            trouble.line = offset;
            trouble.chip_lines = chip_lines;
            return false;
        }
        gpiod_line_bulk_add(&lines, line);
    }
    return true;
}

void gpio_choose(const gpio_choice& choice) { gpio.router.choice = choice; }

void gpio_write(std::uint16_t address, std::uint8_t value) {
    if (address == DATA_PORT) {
        gpio.last.store(value);
    }
    gpio_route_write(gpio.router, MACHINE, address, value);
}

void gpio_darken() {
    if (gpio.held.load()) {
        set_all(0);
    }
}

void gpio_relight() {
    if (gpio.held.load()) {
        set_all(gpio.last.load());
    }
}

void gpio_release(bool in_handler) {
    // Taken back first, so that a handler that comes in between finds the
    // lines given back already.
    if (gpio.held.exchange(false)) {
        if (in_handler || gpio.last.load() != 0) {
            set_all(0);
        }
        gpiod_line_release_bulk(&gpio.lines);
    }
}

void gpio_reopen() { gpio_route_reopen(gpio.router, MACHINE); }
