// How the light times a frequency: a half-period in whole milliseconds
// (classic) or to the nearest microsecond (exact), the lit share of a cycle,
// and a ramp's cycles. The strobe engine flashes by these rules and the sound
// walks a ramp by them, so that both keep the same cycles.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

enum class flash_timing : std::uint8_t {
    classic, // half-periods in whole milliseconds, truncated
    exact,   // half-periods to the nearest microsecond (halves up)
};

constexpr std::int32_t US_PER_MS = 1000;

// The classic half-period, in milliseconds: 1000 / (2 f) truncated toward
// zero, kept to its low 16 bits, as signed.
inline std::int16_t classic_half_period_ms(float hz) {
    const long double x = 1000.0L / (static_cast<long double>(hz) * 2);
    if (!std::isfinite(x)) {
        return 0;
    }
    const long double whole = std::trunc(x);
    if (std::fabs(whole) < 0x1p62L) { // its low 16 bits, from the exact whole number
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<std::int64_t>(whole) & 0xFFFF));
    }
    const long double low = std::fmod(whole, 65536.0L); // exact
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(low)));
}

// The half-period of hz in microseconds; 0 or less when there is none.
inline std::int32_t half_period_us(float hz, flash_timing timing) {
    if (timing == flash_timing::classic) {
        return std::int32_t{classic_half_period_ms(hz)} * US_PER_MS;
    }
    const long double x = 500'000.0L / static_cast<long double>(hz);
    if (!(x >= 0.5L && x < static_cast<long double>(std::numeric_limits<std::int32_t>::max()))) {
        return 0;
    }
    return static_cast<std::int32_t>(std::floor(x + 0.5L));
}

// The frequency really flashed with a half-period.
inline float flash_hz(std::int32_t half_us, flash_timing timing) {
    if (timing == flash_timing::classic) {
        return static_cast<float>(1000.0L / (static_cast<long double>(half_us / US_PER_MS) * 2));
    }
    return static_cast<float>(500'000.0L / static_cast<long double>(half_us));
}

// How long an eye is lit in each cycle of 2 * half_us: duty percent of it,
// rounded as the timing rounds half-periods, and never all or none of it.
inline std::int32_t lit_us(std::int32_t half_us, float duty_percent, flash_timing timing) {
    const long double share =
        2.0L * static_cast<long double>(half_us) * static_cast<long double>(duty_percent) / 100;
    const std::int32_t unit = timing == flash_timing::classic ? US_PER_MS : 1;
    const long double units = share / unit;
    auto lit = static_cast<std::int32_t>(
        timing == flash_timing::classic ? std::trunc(units) : std::floor(units + 0.5L));
    const std::int32_t most = 2 * half_us / unit - 1;
    if (lit > most) {
        lit = most;
    }
    if (lit < 1) {
        lit = 1;
    }
    return lit * unit;
}

// The luminance's shape through each cycle: square (lit for the duty, dark
// for the rest), sine ((1 - cos 2 pi x) / 2 over the cycle) or triangle (up
// in a straight line to the cycle's middle and down again), its peak the
// brightness.
enum class wave_shape : std::uint8_t { square, sine, triangle };

constexpr const char* wave_name(wave_shape wave) {
    return wave == wave_shape::sine ? "sine" : wave == wave_shape::triangle ? "triangle" : "square";
}

// How many degrees of its cycle the right eye lags the left: the style's (0
// simultaneous, 180 alternating) and the session's phase on top, within 0
// to 360.
inline long double right_lag_degrees(bool alternating, float phase_degrees) {
    const long double degrees = (alternating ? 180.0L : 0.0L) + phase_degrees;
    return degrees >= 360 ? degrees - 360 : degrees;
}

// Where in a cycle of cycle_us the right eye's pattern begins: degrees of
// it, rounded as the timing rounds half-periods (classic: whole
// milliseconds, truncated; exact: the nearest microsecond, halves up), and
// always within the cycle. Half a cycle is the half-period itself.
inline std::int64_t right_lag_us(std::int64_t cycle_us, long double degrees, flash_timing timing) {
    if (degrees == 180) {
        return cycle_us / 2;
    }
    const long double share = static_cast<long double>(cycle_us) * degrees / 360;
    std::int64_t lag = timing == flash_timing::classic
                           ? static_cast<std::int64_t>(std::trunc(share / US_PER_MS)) * US_PER_MS
                           : static_cast<std::int64_t>(std::floor(share + 0.5L));
    if (lag >= cycle_us || lag < 0) {
        lag = 0;
    }
    return lag;
}

// A ramp: each cycle flashes at the frequency the straight line from from_hz
// to to_hz over seconds has at the cycle's start, and cycles follow while the
// ramp's time is short of seconds. In the exact timing a ramp may begin
// phase_us into its first cycle (the light's phase carried from the run
// before), and it ends at end_us, within its last cycle.
struct ramp_walk {
    float from_hz = 0;
    float to_hz = 0;
    float seconds = 0;
    flash_timing timing = flash_timing::classic;
    std::uint64_t at_us = 0; // where the next cycle starts, from the ramp's start
    std::uint32_t phase_us = 0;
    std::uint64_t end_us = 0; // 0: seconds

    long double length_us() const {
        return end_us != 0 ? static_cast<long double>(end_us)
                           : static_cast<long double>(seconds) * 1e6L;
    }
    float hz_at(std::uint64_t us) const {
        const long double along = static_cast<long double>(us) / length_us();
        return static_cast<float>(static_cast<long double>(from_hz) +
                                  (static_cast<long double>(to_hz) - from_hz) * along);
    }
    bool more() const { return static_cast<long double>(at_us) < length_us(); }
    // The next cycle's half-period (0 when none is left), and the walk past it.
    std::int32_t next() {
        if (!more()) {
            return 0;
        }
        const std::int32_t half = half_period_us(hz_at(at_us), timing);
        if (half <= 0) {
            at_us = static_cast<std::uint64_t>(std::ceil(length_us()));
            return 0;
        }
        // The first cycle began phase_us before the ramp.
        at_us += 2 * static_cast<std::uint64_t>(half) - (at_us == 0 ? phase_us : 0);
        return half;
    }
    // The next cycles that share one half-period, walked past at once: as
    // many as next() would give one after the other before the half-period
    // changes or the ramp ends. Every cycle's frequency is the line's at its
    // start, and the line only rises or only falls, so the cycles of one
    // half-period come together and a search finds where they end.
    struct stretch {
        std::int32_t half_us = 0; // 0: no cycle is left
        std::uint64_t cycles = 0;
    };
    stretch next_stretch() {
        const bool first = at_us == 0;
        const std::uint64_t from = at_us;
        const std::int32_t half = next();
        if (half <= 0) {
            return {};
        }
        if (first && phase_us > 0) {
            return {half, 1}; // shorter than the cycles after it
        }
        const std::uint64_t cycle = 2 * static_cast<std::uint64_t>(half);
        // Whether the cycle k cycles on from `from` would still be one of them.
        const auto alike = [&](std::uint64_t k) {
            const std::uint64_t at = from + k * cycle;
            return static_cast<long double>(at) < length_us() &&
                   half_period_us(hz_at(at), timing) == half;
        };
        std::uint64_t in = 1; // alike(in - 1) holds
        std::uint64_t out = 2;
        while (alike(out - 1)) {
            in = out;
            out *= 2;
        }
        while (out - in > 1) { // alike(in - 1), not alike(out - 1)
            const std::uint64_t mid = in + (out - in) / 2;
            (alike(mid - 1) ? in : out) = mid;
        }
        at_us = from + in * cycle;
        return {half, in};
    }
};
