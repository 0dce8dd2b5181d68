/*
 * Turns port writes into duty times on PWM channels, and words the notes on what goes wrong. A
 * data write sets channels fully on or off, while a level write gives the channels of a mask a
 * duty in nanoseconds and also carries out a change of carrier. Both take the channels at first
 * use through ready, and both go through set_duty, which skips a duty that is already set. The
 * router shares the state, the period in force, the wanted carrier and the last duties between
 * them. A failed write makes the channels lost, and then nothing is written until pwm_route_reopen
 * takes them again.
 */
#include "pwm_channels.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

std::string channel_of(const pwm_choice& choice, unsigned channel) {
    return "PWM channel " + std::to_string(channel) + " of " + choice.chip;
}

// The channels whose bits are set in mask.
std::string channels_in(const pwm_choice& choice, std::uint8_t mask) {
    // A temporary choice, filled with the marked channels only, lets channel_list do the
    // formatting. Bits are positions in the choice, not channel numbers: with channels 2 and 5,
    // mask 0x02 gives channel 5.
    pwm_choice some;
    for (std::size_t i = 0; i < choice.channel_count; ++i) {
        if ((mask >> i) & 1) {
            some.channels[some.channel_count++] = choice.channels[i];
        }
    }
    return channel_list(some);
}

// Takes the channels at the first write to the data register.
bool ready(pwm_router& router, const pwm_machine& machine) {
    // Tried once: failed and lost both give false here without a new attempt, and just the lost
    // state has a way back, through pwm_route_reopen.
    if (router.state == pwm_state::unopened) {
        pwm_trouble trouble;
        std::uint8_t taken_over = 0;
        const bool taken = machine.take_channels(machine.context, router.choice, router.period_ns,
                                                 taken_over, trouble);
        router.state = taken ? pwm_state::open : pwm_state::failed;
        if (!taken) {
            machine.note(machine.context, pwm_trouble_note(router.choice, trouble));
        } else if (taken_over != 0) {
            machine.note(machine.context, pwm_taken_over_note(router.choice, taken_over));
        }
    }
    return router.state == pwm_state::open;
}

// The lost state and its note, after a write that failed with error.
void lose(pwm_router& router, const pwm_machine& machine, int error) {
    router.state = pwm_state::lost;
    machine.note(machine.context, pwm_lost_note(router.choice, error));
}

// False means that the channels are lost and the note is out, so callers stop at once instead of
// going on to the next channel.
bool set_duty(pwm_router& router, const pwm_machine& machine, std::size_t i,
              std::uint32_t duty_ns) {
    if (router.duty_ns[i] == duty_ns) {
        return true;
    }
    if (const int error = machine.set_duty(machine.context, i, duty_ns); error != 0) {
        lose(router, machine, error);
        return false;
    }
    // Stored after the write succeeded, so that the skip above rests on what the channel really
    // took.
    router.duty_ns[i] = duty_ns;
    return true;
}

// A write elsewhere than the data register: a note when one is due.
void other_write(pwm_router& router, const pwm_machine& machine, std::uint16_t address,
                 std::uint8_t value) {
    if (note_due(router.others, address, value)) {
        machine.note(machine.context, other_write_note(router.others, device_name(router.choice),
                                                       "channel", address));
    }
}

// Moves every channel to the asked carrier: those of mask at level, the
// others at their share of the new period. The period never falls below a
// duty: a shorter one comes after the duty, a longer one before.
bool change_carrier(pwm_router& router, const pwm_machine& machine, std::uint8_t mask,
                    std::uint32_t level) {
    // Call this only when the two periods differ: with equal ones neither set_duty below would run
    // and the level would be ignored. The old period is a divisor, so it must not be 0.
    const std::uint64_t from = router.period_ns;
    const std::uint32_t to = router.carrier_ns;
    for (std::size_t i = 0; i < router.choice.channel_count; ++i) {
        // A channel outside mask keeps its brightness by keeping its ratio: a duty of 250,000 in a
        // period of 1,000,000 becomes 125,000 in one of 500,000. The product is taken in 64 bits,
        // as these numbers already overflow 32.
        const std::uint32_t duty =
            ((mask >> i) & 1) != 0
                ? std::min(level, to)
                : static_cast<std::uint32_t>(router.duty_ns[i] * std::uint64_t{to} / from);
        if (to < from && !set_duty(router, machine, i, duty)) {
            return false;
        }
        if (const int error = machine.set_period(machine.context, i, to); error != 0) {
            lose(router, machine, error);
            return false;
        }
        // Going from 1,000,000 to 2,000,000, a fully lit channel needs a duty of 2,000,000, which
        // the old period could not hold; so the period is set first.
        if (to > from && !set_duty(router, machine, i, duty)) {
            return false;
        }
    }
    // Recorded once all channels have moved. After a failure on the way the old period stays, and
    // pwm_route_reopen asks for the channels with that one.
    router.period_ns = to;
    return true;
}

} // namespace

std::uint32_t carrier_period_ns(float hz) {
    // Written as a negation so that NaN, for which any comparison is false, gets the default along
    // with 0 and negative values.
    if (!(hz > 0)) {
        hz = DEFAULT_PWM_CARRIER_HZ;
    }
    const long double within = std::clamp<long double>(hz, MIN_PWM_CARRIER_HZ, MAX_PWM_CARRIER_HZ);
    // The fraction is cut off: if the limits admit them, 1000 Hz gives 1,000,000 ns and 3000 Hz
    // gives 333,333 ns.
    return static_cast<std::uint32_t>(1e9L / within);
}

std::string pwm_trouble_note(const pwm_choice& choice, const pwm_trouble& trouble) {
    const std::string why = std::strerror(trouble.error);
    const std::string dir = pwm_chip_dir(choice);
    const std::string channel = channel_of(choice, trouble.channel);
    std::string text = "pulsarion: ";
    switch (trouble.what) {
    case pwm_failure::no_chip:
        return text + "no PWM chip " + choice.chip + " here (no " + dir + ")" + LEDS_STAY_DARK +
               "List the chips with ls " + PWM_CLASS_DIR +
               "; a Raspberry Pi needs its pwm-2chan overlay (docs/devices.md).\n";
    case pwm_failure::not_a_chip:
        return text + dir + " is not a PWM chip (it has no export file)" + LEDS_STAY_DARK +
               "Name a chip of " + PWM_CLASS_DIR + ", such as pwm:pwmchip0:0,1.\n";
    case pwm_failure::no_channel:
        text +=
            "the PWM chip " + choice.chip + " has no channel " + std::to_string(trouble.channel);
        // The range is left out when the number of channels is 0, as there is no last channel to
        // name.
        if (trouble.chip_channels > 0) {
            text += " (its channels are 0 to " + std::to_string(trouble.chip_channels - 1) + ")";
        }
        return text + LEDS_STAY_DARK + "Its number of channels is in " + dir + "/npwm.\n";
    case pwm_failure::busy:
        return text + channel +
               " is busy (a driver of the kernel holds it, such as the analogue audio or a "
               "fan)" +
               LEDS_STAY_DARK +
               "Choose another channel, or free it (sudo cat /sys/kernel/debug/pwm shows "
               "who holds it).\n";
    case pwm_failure::not_there:
        text +=
            channel + " was exported, but its " + trouble.file + " file " +
            (trouble.error == ENOENT ? "did not appear" : "did not become writable (" + why + ")") +
            " within 2 seconds" + LEDS_STAY_DARK;
        // Lack of permission gets its own advice here, because the channel is already exported and
        // it is the access to its files that is missing.
        return text + (is_permission(trouble.error)
                           ? "The package's udev rule gives the files to the gpio group (or "
                             "plugdev): join it (sudo usermod -aG gpio $USER, and log in again) "
                             "or run as root.\n"
                           : "Check the chip's driver (dmesg).\n");
    case pwm_failure::cannot_set:
        return text + "setting up " + channel + " failed: writing " + trouble.value + " to " +
               trouble.file + " (" + why + ")" + LEDS_STAY_DARK +
               (trouble.file == "period" ? "The chip may not reach that carrier.\n"
                                         : "Check the chip's driver (dmesg).\n");
    case pwm_failure::cannot_export:
    case pwm_failure::none:
        break;
    }
    text += "cannot export the PWM channels " + channel_list(choice) + " of " + choice.chip + " (" +
            why + ")" + LEDS_STAY_DARK;
    return text +
           (is_permission(trouble.error) ? JOIN_GPIO_GROUP : "Check the chip's driver (dmesg).\n");
}

std::string pwm_taken_over_note(const pwm_choice& choice, std::uint8_t taken_over) {
    const std::string channels = channels_in(choice, taken_over);
    // The list separates channels by commas, so one without a comma names a single channel; this
    // picks the singular or plural words below.
    const bool one = channels.find(',') == std::string::npos;
    return "pulsarion: " + std::string(one ? "PWM channel " : "the PWM channels ") + channels +
           " of " + choice.chip + (one ? " was" : " were") +
           " exported already (by another program, or by a run that was killed); pulsarion "
           "takes " +
           (one ? "it" : "them") + " over and unexports " + (one ? "it" : "them") +
           " at the end.\n";
}

std::string pwm_lost_note(const pwm_choice& choice, int error) {
    return "pulsarion: writing the PWM channels " + channel_list(choice) + " of " + choice.chip +
           " failed (" + std::strerror(error) +
           "); the LEDs stay dark and the run goes on. Check the chip and its wiring: the "
           "channels are taken again when the next run starts.\n";
}

std::string pwm_back_note(const pwm_choice& choice) {
    return "pulsarion: the PWM channels " + channel_list(choice) + " of " + choice.chip +
           " are back; the LEDs light again.\n";
}

// Only records the wish and gives the period back. The channels move at the next data-register
// call of pwm_route_level; pwm_route_write keeps using the period in force.
std::uint32_t pwm_route_carrier(pwm_router& router, float hz) {
    router.carrier_ns = carrier_period_ns(hz);
    return router.carrier_ns;
}

void pwm_route_write(pwm_router& router, const pwm_machine& machine, std::uint16_t address,
                     std::uint8_t value) {
    if (address != DATA_PORT) {
        other_write(router, machine, address, value);
        return;
    }
    if (!ready(router, machine)) {
        return;
    }
    for (std::size_t i = 0; i < router.choice.channel_count; ++i) {
        // Fully on means a duty as long as the period. With two channels and value 0x01, the first
        // gets period_ns and the second 0; bits beyond channel_count have no effect.
        if (!set_duty(router, machine, i, ((value >> i) & 1) != 0 ? router.period_ns : 0)) {
            return;
        }
    }
}

// Unlike pwm_route_write, this leaves channels outside mask as they are, so dimming one eye does
// not touch the other. A change of carrier rescales them, since the period changes under them.
void pwm_route_level(pwm_router& router, const pwm_machine& machine, std::uint16_t address,
                     std::uint8_t mask, std::uint32_t level) {
    if (address != DATA_PORT) {
        // A level of 0 lights nothing, so it is passed on as value 0, which brings no note at the
        // control register.
        other_write(router, machine, address, level > 0 ? mask : 0);
        return;
    }
    if (!ready(router, machine)) {
        return;
    }
    if (router.carrier_ns != router.period_ns) {
        change_carrier(router, machine, mask, level);
        return;
    }
    for (std::size_t i = 0; i < router.choice.channel_count; ++i) {
        if (((mask >> i) & 1) != 0 &&
            !set_duty(router, machine, i, std::min(level, router.period_ns))) {
            return;
        }
    }
}

// Works on lost channels only, and drops them before taking them again. If that fails the state
// stays lost without a note, so the next run's start can try once more.
void pwm_route_reopen(pwm_router& router, const pwm_machine& machine) {
    if (router.state != pwm_state::lost) {
        return;
    }
    machine.drop_channels(machine.context);
    pwm_trouble trouble;
    std::uint8_t taken_over = 0;
    if (machine.take_channels(machine.context, router.choice, router.period_ns, taken_over,
                              trouble)) {
        router.state = pwm_state::open;
        // The remembered duties date from before the loss. Left as they were, set_duty would skip
        // a value equal to the old one and the channel would stay dark. Zero is right only as long
        // as take_channels hands the channels over with a duty of 0.
        std::fill(std::begin(router.duty_ns), std::end(router.duty_ns), 0);
        machine.note(machine.context, pwm_back_note(router.choice));
    }
}
