// Sessions: a list of strobe runs, frequency slips, ramps and rests with a
// heading and an Esc rule, built into the player or read from a session file.
#pragma once

#include "light_timing.h"
#include "sound_change.h"

#include <cstdint>
#include <span>
#include <string_view>

enum class step_kind { slip, strobe, ramp, rest };

constexpr float DEFAULT_DUTY_PERCENT = 50;
constexpr float FULL_BRIGHTNESS_PERCENT = 100;
constexpr float DEFAULT_PWM_HZ = 1000;

// A slip from one frequency to another, a strobe run at `from` alone, a ramp
// gliding from `from` to `to`, or a rest in the dark. The light's shape
// (duty, brightness, PWM) is what the statements before the step set.
struct session_step {
    step_kind kind;
    float from;
    float to; // a slip's or a ramp's end; unused by a strobe run and a rest
    float seconds;
    char style; // 'S' simultaneous, 'A' alternating; unused by a rest
    // A brightness statement came just before the step: from its start the
    // brightness glides from what it is to `brightness` over brightness_over
    // seconds of session time (0: at once). Otherwise it goes on as it was.
    bool brightness_set = false;
    // Sound statements came just before the step: the change they make from
    // its start is the program's sounds[sound - 1]. 0: the sound goes on.
    std::uint32_t sound = 0;
    float duty = DEFAULT_DUTY_PERCENT; // percent of each cycle an eye is lit
    float pwm_hz = DEFAULT_PWM_HZ;
    float brightness = FULL_BRIGHTNESS_PERCENT;
    float brightness_over = 0;
    wave_shape wave = wave_shape::square;
    float phase = 0; // degrees the right eye lags beyond its style's
    // A pwm statement set pwm_hz: on a device that dims by itself it is the
    // carrier too (otherwise the device's own, 20 kHz on PWM channels).
    bool pwm_set = false;
    bool operator==(const session_step&) const = default;
};

struct session_program {
    std::string_view heading; // code page 437, printed before the first step; may be empty
    bool stops_on_abort;      // Esc ends the whole session, not only the step
    std::span<const session_step> steps;
    flash_timing timing = flash_timing::classic;
    std::span<const sound_change> sounds{}; // the changes the steps' sound names
};

constexpr float SESSION_MIN_HZ = 0.1f;
// The fastest the light flashes, in a session or by hand: above it a
// half-period would be under a millisecond.
constexpr float MAX_FLASH_HZ = 500;
constexpr float SESSION_MAX_SECONDS = 24 * 60 * 60;

constexpr float MIN_DUTY_PERCENT = 1;
constexpr float MAX_DUTY_PERCENT = 99;
constexpr float MIN_BRIGHTNESS_PERCENT = 1;
constexpr float MIN_PWM_HZ = 100;
constexpr float MAX_PWM_HZ = 10'000;
constexpr float MAX_PHASE_DEGREES = 359;
