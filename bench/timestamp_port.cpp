/*
 * Stands in for the light device during bench runs, turning register writes into timestamped
 * entries in memory. start_stamps must come first, since until then the buffer has no room and
 * writes are dropped. Both write paths then fill the next slot, going through the PWM functions
 * first when routing is on. One index, used, serves the stamps and the costs, so entry i of each
 * describes the same write.
 */
#include "timestamp_port.h"

#include "platform.h"
#include "real.h"
#include "real_devices.h"
#include "register_values.h"

#include <vector>

namespace {

std::vector<port_stamp> buffer;
std::vector<std::int64_t> costs; // of the writes routed to PWM channels
std::size_t used = 0;
bool to_pwm = false;
register_values written;

} // namespace

void start_stamps(std::size_t capacity) {
    buffer.assign(capacity, port_stamp{}); // every page touched now
    costs.assign(capacity, 0);
    used = 0;
}

// Only the count goes back to zero; the storage stays, so spans handed out earlier see their
// entries overwritten by the next run.
void clear_stamps() { used = 0; }

std::span<const port_stamp> stamps() { return {buffer.data(), used}; }

std::span<const std::int64_t> write_costs() {
    // Costs are filled only while routed, so read them before route_to_pwm(nullptr), which makes
    // this span empty.
    return {costs.data(), to_pwm ? used : std::size_t{0}};
}

void route_to_pwm(const pwm_choice* channels) {
    if (channels != nullptr) {
        pwm_choose(*channels);
    }
    to_pwm = channels != nullptr;
}

void give_back_pwm() { pwm_release(false); }

void port_write(std::uint16_t port, std::uint8_t value) {
    // A full buffer drops the write entirely: it is neither remembered nor passed to PWM.
    if (used >= buffer.size()) {
        return;
    }
    remember(written, port, value);
    if (!to_pwm) {
        buffer[used++] = {monotonic_ns(), port, value};
        return;
    }
    const std::int64_t asked = monotonic_ns();
    pwm_write(port, value);
    const std::int64_t made = monotonic_ns();
    costs[used] = made - asked;
    buffer[used++] = {made, port, value};
}

std::uint32_t dimming_steps(float carrier_hz) { return to_pwm ? pwm_carrier(carrier_hz) : 0; }

void port_write_level(std::uint16_t port, std::uint8_t mask, std::uint32_t level) {
    if (!to_pwm) {
        port_write(port, with_level(written, port, mask, level));
    } else if (used < buffer.size()) {
        const std::int64_t asked = monotonic_ns();
        pwm_write_level(port, mask, level);
        const std::int64_t made = monotonic_ns();
        costs[used] = made - asked;
        // The stamp keeps which bits are lit, not how brightly: mask 0x0F at level 300 is stored
        // as 0x0F, at level 0 as 0.
        buffer[used++] = {made, port, static_cast<std::uint8_t>(level > 0 ? mask : 0)};
    }
}

// The bench times the light alone: it has one device, no sound and no
// light sensor, on the machine's clock.
bool choose_device(std::string_view, std::string&) { return true; }

bool start_sound(const sound_settings&, std::string& problem) {
    problem = "the bench plays no sound";
    return false;
}

void light_run_starts(const light_run&) {}

void light_run_cut(std::uint32_t) {}

void light_rests() {}
void sound_changes(const sound_change&) {}

bool time_is_virtual() { return false; }

bool open_sensor(std::string_view, std::uint8_t&, std::string& problem) {
    problem = "the bench has no light sensor";
    return false;
}

int read_sensor(std::span<sensor_edge>, std::uint32_t, std::string& problem) {
    problem = "the bench has no light sensor";
    return -1;
}

void close_sensor() {}
