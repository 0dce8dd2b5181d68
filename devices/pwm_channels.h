// PWM channels in place of a parallel port: what each write does to the
// channels' duty, and the notes, kept apart from the kernel's files so that
// tests can give it made-up chips.
//
// Channel i carries bit i of the data register (0x378): a lit bit is its
// channel at full duty (the whole period), a dark bit duty 0. A level write
// sets the channels of its bits to a duty between: the device's own dimming,
// in steps of a nanosecond of the carrier's period. The carrier is 20 kHz
// unless asked otherwise; a new one takes effect at the next level write (a
// lit or dark channel is the same at any carrier). There is no control
// register (other_writes.h). The channels are exported at the first write to
// the data register, each at the carrier's period, duty 0, normal polarity
// and enabled, and kept until the program ends; each write then sets only
// the duties that change. When that fails, one note says why and nothing is
// written. When a write fails (the chip gone: ENODEV), one note says so and
// the channels are lost: later writes are dropped, and the run goes on, until
// a run starts and the channels are taken again (one note says when they are
// back).
#pragma once

#include "device.h"
#include "other_writes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr float DEFAULT_PWM_CARRIER_HZ = 20'000;
constexpr float MIN_PWM_CARRIER_HZ = 100;
constexpr float MAX_PWM_CARRIER_HZ = 1'000'000;

// The period of a carrier in whole nanoseconds (truncated), within the
// limits above; 0, a negative number or no number at all is the default.
std::uint32_t carrier_period_ns(float hz);

enum class pwm_failure : std::uint8_t {
    none,
    no_chip,       // no such directory
    not_a_chip,    // a directory without an export file
    cannot_export, // the export or unexport file cannot be opened, or export fails
    no_channel,    // a channel beyond the chip's
    busy,          // a driver of the kernel holds the channel
    not_there,     // exported, but its files never became writable
    cannot_set,    // a channel's period, polarity or enable was refused
};

// Why the channels could not be taken.
struct pwm_trouble {
    pwm_failure what = pwm_failure::none;
    int error = 0;              // the errno of the failed call
    unsigned channel = 0;       // the channel at fault
    unsigned chip_channels = 0; // how many the chip has (its npwm), with no_channel; 0 unknown
    std::string file;           // with cannot_set and not_there: "period"
    std::string value;          // with cannot_set: what was written
};

// How the channels reach the machine's chips.
struct pwm_machine {
    void* context;
    // Exports the channels, each at period_ns, duty 0, normal polarity and
    // enabled, for the rest of the run. A channel exported already is taken
    // over: bit i of taken_over is set for choice.channels[i]. False, with
    // what failed in trouble, and none of the channels kept.
    bool (*take_channels)(void* context, const pwm_choice& choice, std::uint32_t period_ns,
                          std::uint8_t& taken_over, pwm_trouble& trouble);
    // Writes the duty, or the period, of channel i (in the choice's order);
    // gives 0, or the errno of a write that failed.
    int (*set_duty)(void* context, std::size_t channel, std::uint32_t duty_ns);
    int (*set_period)(void* context, std::size_t channel, std::uint32_t period_ns);
    // Gives back channels that were lost, before they are taken again.
    void (*drop_channels)(void* context);
    // Shows one note line (ending in a line end) to the user.
    void (*note)(void* context, std::string_view line);
};

enum class pwm_state : std::uint8_t { unopened, open, failed, lost };

struct pwm_router {
    pwm_choice choice;
    pwm_state state = pwm_state::unopened;
    other_writes others{};
    std::uint32_t period_ns = carrier_period_ns(DEFAULT_PWM_CARRIER_HZ); // on the channels
    std::uint32_t carrier_ns = period_ns;      // asked for: the period from the next level write
    std::uint32_t duty_ns[MAX_PWM_CHANNELS]{}; // as last written
};

// The notes: channels that could not be taken, channels taken over (bit i
// of taken_over for choice.channels[i]), channels lost mid-run (error: the
// errno of the failed write), and channels taken again.
std::string pwm_trouble_note(const pwm_choice& choice, const pwm_trouble& trouble);
std::string pwm_taken_over_note(const pwm_choice& choice, std::uint8_t taken_over);
std::string pwm_lost_note(const pwm_choice& choice, int error);
std::string pwm_back_note(const pwm_choice& choice);

// Asks for a carrier of hz (0: the default) from the next level write on;
// gives its steps, the period in nanoseconds: a level of that many is full.
std::uint32_t pwm_route_carrier(pwm_router& router, float hz);

// Carries out one port write on the channels.
void pwm_route_write(pwm_router& router, const pwm_machine& machine, std::uint16_t address,
                     std::uint8_t value);

// Sets the channels of mask's bits to level (a duty in nanoseconds, at most
// the carrier's period), the others as they are; at a new carrier the others
// keep their share of the period.
void pwm_route_level(pwm_router& router, const pwm_machine& machine, std::uint16_t address,
                     std::uint8_t mask, std::uint32_t level);

// At a run's start: lost channels are taken again.
void pwm_route_reopen(pwm_router& router, const pwm_machine& machine);
