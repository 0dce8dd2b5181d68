/*
 * Turns port writes into levels on GPIO lines, and words the notes on what goes wrong. The first
 * write to the data register takes the lines, and that write and later ones set them together; a
 * write to another address can at most bring a note. The router's state steers this: unopened
 * becomes open or failed, and open becomes lost when a setting fails. Lost lines come back through
 * gpio_route_reopen, which belongs at a run's start. The chips are reached through the function
 * pointers of gpio_machine, which get its context back as their first argument.
 */
#include "gpio_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Bit i goes to values[i], so the span's size sets how many bits count: value 6 (binary 110) gives
// 0, 1, 1 over three lines and 0, 1 over two. Bits beyond the span are ignored.
void line_values(std::uint8_t value, std::span<int> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = (value >> i) & 1;
    }
}

std::string trouble_note(const gpio_choice& choice, const gpio_trouble& trouble) {
    // Copied into a string at once, as strerror may reuse its buffer at a later call.
    const std::string why = std::strerror(trouble.error);
    const std::string chip = trouble.chip.empty() ? choice.chip : trouble.chip;
    std::string text = "pulsarion: ";
    switch (trouble.what) {
    case gpio_failure::no_chip:
        if (trouble.error == ENOENT) {
            return text + "no GPIO chip " + choice.chip + " here" + LEDS_STAY_DARK +
                   "List the chips with gpiodetect and name one by its name, path, number or "
                   "label.\n";
        }
        text += "cannot open the GPIO chip " + choice.chip + " (" + why + ")" + LEDS_STAY_DARK;
        return text +
               (is_permission(trouble.error) ? JOIN_GPIO_GROUP : "Check it with gpiodetect.\n");
    case gpio_failure::no_line:
        text += "the GPIO chip " + chip + " has no line " + std::to_string(trouble.line);
        // Lines count from 0, so a chip of 54 lines shows "0 to 53". With 0 lines the unsigned
        // subtraction would wrap to a huge number, hence the separate text.
        text += trouble.chip_lines == 0
                    ? std::string(" (it has no lines)")
                    : " (its lines are 0 to " + std::to_string(trouble.chip_lines - 1) + ")";
        return text + LEDS_STAY_DARK + "List them with gpioinfo " + chip + ".\n";
    case gpio_failure::busy:
        text += "GPIO line " + std::to_string(trouble.line) + " of " + chip + " is busy (";
        text += trouble.holder.empty() ? "in use by the kernel or another program"
                                       : "held by \"" + trouble.holder + "\"";
        return text + ")" + LEDS_STAY_DARK +
               "Stop what holds it, or choose other lines (gpioinfo " + chip + " shows them).\n";
    // These leave the switch for the general text below, which lists the whole choice because no
    // single line is known to be at fault.
    case gpio_failure::cannot_request:
    case gpio_failure::none:
        break;
    }
    text += "cannot take the GPIO lines " + line_list(choice) + " of " + chip + " as outputs (" +
            why + ")" + LEDS_STAY_DARK;
    return text + (is_permission(trouble.error) ? JOIN_GPIO_GROUP
                                                : "Check them with gpioinfo " + chip + ".\n");
}

// Gives a fragment without the program's name in front or a line end behind, since the player puts
// its own words around it. For the same reason the advice on permission is in parentheses and not
// a sentence of its own.
std::string sensor_problem(const gpio_choice& choice, const gpio_trouble& trouble) {
    const std::string why = std::strerror(trouble.error);
    const std::string chip = trouble.chip.empty() ? choice.chip : trouble.chip;
    const std::string permission =
        is_permission(trouble.error)
            ? " (join the gpio group: sudo usermod -aG gpio $USER, and log in again)"
            : "";
    switch (trouble.what) {
    case gpio_failure::no_chip:
        if (trouble.error == ENOENT) {
            return "no GPIO chip " + choice.chip + " here (gpiodetect lists the chips)";
        }
        return "cannot open the GPIO chip " + choice.chip + " (" + why + ")" + permission;
    case gpio_failure::no_line:
        return "the GPIO chip " + chip + " has no line " + std::to_string(trouble.line) +
               (trouble.chip_lines == 0
                    ? std::string(" (it has no lines)")
                    : " (its lines are 0 to " + std::to_string(trouble.chip_lines - 1) + ")");
    case gpio_failure::busy:
        return "GPIO line " + std::to_string(trouble.line) + " of " + chip + " is busy (" +
               (trouble.holder.empty() ? "in use by the kernel or another program"
                                       : "held by \"" + trouble.holder + "\"") +
               ")";
    case gpio_failure::cannot_request:
    case gpio_failure::none:
        break;
    }
    return "cannot take the GPIO lines " + line_list(choice) + " of " + chip + " as inputs (" +
           why + ")" + permission;
}

std::string lost_note(const gpio_choice& choice, int error) {
    return "pulsarion: setting the GPIO lines " + line_list(choice) + " of " + choice.chip +
           " failed (" + std::strerror(error) +
           "); the LEDs stay dark and the run goes on. Check the adapter and its cable: the "
           "lines are taken again when the next run starts.\n";
}

std::string back_note(const gpio_choice& choice) {
    return "pulsarion: the GPIO lines " + line_list(choice) + " of " + choice.chip +
           " are back; the LEDs light again.\n";
}

// Acts on lost lines only; failed ones are not tried again. When the lines cannot be taken, the
// state stays lost and no note is shown, so the next call tries once more.
void gpio_route_reopen(gpio_router& router, const gpio_machine& machine) {
    if (router.state != gpio_state::lost) {
        return;
    }
    machine.drop_lines(machine.context);
    gpio_trouble trouble;
    if (machine.take_lines(machine.context, router.choice, trouble)) {
        router.state = gpio_state::open;
        machine.note(machine.context, back_note(router.choice));
    }
}

void gpio_route_write(gpio_router& router, const gpio_machine& machine, std::uint16_t address,
                      std::uint8_t value) {
    if (address == DATA_PORT) {
        // Tried once: a failure moves the state to failed, so later data writes pass by both
        // blocks and the note is not repeated.
        if (router.state == gpio_state::unopened) {
            gpio_trouble trouble;
            bool taken = machine.take_lines(machine.context, router.choice, trouble);
            router.state = taken ? gpio_state::open : gpio_state::failed;
            if (!taken) {
                machine.note(machine.context, trouble_note(router.choice, trouble));
            }
        }
        if (router.state == gpio_state::open) {
            // Room for the most lines a choice may hold, so line_count must not exceed
            // MAX_GPIO_LINES. Just the first line_count entries are filled and handed on.
            int values[MAX_GPIO_LINES];
            std::span<int> lines(values, router.choice.line_count);
            line_values(value, lines);
            if (const int error = machine.set_lines(machine.context, lines); error != 0) {
                // Leaving the open state keeps later writes from set_lines, so one failure brings
                // one note and not one at each flash edge.
                router.state = gpio_state::lost;
                machine.note(machine.context, lost_note(router.choice, error));
            }
        }
        return;
    }
    if (note_due(router.others, address, value)) {
        machine.note(machine.context,
                     other_write_note(router.others, device_name(router.choice), "line", address));
    }
}
