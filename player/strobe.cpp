#include "strobe.h"
#include "console.h"
#include "follow.h"
#include "numbers.h"
#include "platform.h"
#include "session.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace player {

namespace {

constexpr float MS_PER_S = 1000;
constexpr float HALVES = 2;

// The low 16 bits, as signed, of x truncated toward zero.
std::int16_t low_16_bits(long double x) {
    if (!std::isfinite(x)) {
        return 0;
    }
    long double low = std::fmod(std::trunc(x), 65536.0L); // exact
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(low)));
}

} // namespace

channel_pair pair = DEFAULT_PAIR;

pulse_timing half_period(float frequency) {
    std::int16_t delay = low_16_bits(static_cast<long double>(MS_PER_S) /
                                     (static_cast<long double>(frequency) * HALVES));
    float actual = static_cast<float>(static_cast<long double>(MS_PER_S) /
                                      (static_cast<long double>(delay) * HALVES));
    return {delay, actual};
}

bool resolution_ok(float frequency) {
    if (!std::isfinite(frequency)) {
        return false;
    }
    // k / 10 has a repeating binary fraction, so rounding it first to 64 bits
    // and then to 24 gives the same float as rounding it once.
    long double k = std::nearbyint(static_cast<long double>(frequency) * 10);
    for (long double candidate : {k - 1, k, k + 1}) {
        if (static_cast<float>(candidate / 10) == frequency) {
            return true;
        }
    }
    return false;
}

std::uint32_t strobe_cycles(float seconds, std::int16_t delay_ms) {
    const long double run_ms = static_cast<long double>(seconds) * MS_PER_S;
    if (delay_ms <= 0 || !(run_ms > 0)) {
        return 0;
    }
    // The smallest whole number of cycles that reaches run_ms; the quotient is
    // only a first guess, the products are exact.
    const long double cycle_ms = 2.0L * delay_ms;
    long double k = std::ceil(run_ms / cycle_ms);
    while (k > 0 && run_ms <= (k - 1) * cycle_ms) {
        --k;
    }
    while (run_ms > k * cycle_ms) {
        ++k;
    }
    return static_cast<std::uint32_t>(k);
}

int strobe(float frequency, float seconds, char style, light_after after) {
    const pulse_timing timing = half_period(frequency);
    if (timing.actual_hz < LEADING_ZERO_HZ) {
        print_text("0");
    }
    print("%2.4fHz brain pulse [%.4fs]  ", static_cast<double>(timing.actual_hz),
          static_cast<double>(seconds));
    const bool alternating = is_alternating(style);
    if (alternating) {
        print_text("(alternatingly)\n");
    } else if (is_simultaneous(style)) {
        print_text("(simultaneously)\n");
    } else {
        return 1;
    }
    const std::int16_t d = timing.delay_ms;
    if (d <= 0) {
        return 1; // a half-period of 0 ms or less could never end the run
    }
    const auto wait = static_cast<std::uint16_t>(d);
    const std::uint32_t cycles = strobe_cycles(seconds, d);
    if (cycles > 0) {
        std::int16_t next = after.what == light_after::same ? d : 0;
        bool next_alternating = alternating;
        if (after.what == light_after::run &&
            (is_alternating(after.style) || is_simultaneous(after.style))) {
            next = half_period(after.frequency).delay_ms;
            next_alternating = is_alternating(after.style);
        }
        light_run_starts(
            {d, alternating, cycles, std::max<std::int16_t>(next, 0), next_alternating});
        follow_run(timing.actual_hz, style, d, cycles);
    }
    for (std::uint32_t done = 1; done <= cycles; ++done) {
        if (alternating) {
            channel_on(pair.left);
            sleep_ms(wait);
            channel_off(pair.left);
            channel_on(pair.right);
            sleep_ms(wait);
            channel_off(pair.right);
        } else {
            pair_on(pair);
            sleep_ms(wait);
            pair_off(pair);
            sleep_ms(wait);
        }
        if (key_waiting() && read_key() == ESC) {
            light_run_cut(done);
            follow_cut(done);
            return 0; // the channels are already dark
        }
    }
    return 1;
}

void stroboscopy_mode() {
    std::string line;
    print_text("\nCycles per second: ");
    if (!read_line(line)) {
        return;
    }
    const double typed = decimal_number(line);
    const auto frequency = static_cast<float>(typed);
    // Zero, negative, above 500 Hz or beyond single precision would give no
    // half-period to flash with.
    if (typed == 0 || !resolution_ok(frequency) || !(frequency > 0 && frequency <= MAX_FLASH_HZ)) {
        print("Outside resolution bandwidth of %2.4fHz, returning to menu...", RESOLUTION_HZ);
        return;
    }
    print_text("Seconds to strobe: ");
    if (!read_line(line)) {
        return;
    }
    const auto seconds = static_cast<float>(whole_number(line));
    if (seconds == 0) {
        print_text("Zero time, returning to menu...");
        return;
    }
    do {
        print_text("Style (S-simul / A-alter): ");
        if (!read_line(line)) {
            return;
        }
    } while (line.empty() || !(is_alternating(line[0]) || is_simultaneous(line[0])));
    const pulse_timing timing = half_period(frequency);
    print("\n%.4fs at %2.4fHz (using %dms time delay)\n", static_cast<double>(seconds),
          static_cast<double>(timing.actual_hz), timing.delay_ms);
    follow_end(strobe(frequency, seconds, line[0], {light_after::rest}) == 1);
}

} // namespace player
