#include "timestamp_port.h"

#include "platform.h"

#include <vector>

namespace {

std::vector<port_stamp> buffer;
std::size_t used = 0;

} // namespace

void start_stamps(std::size_t capacity) {
    buffer.assign(capacity, port_stamp{}); // every page touched now
    used = 0;
}

void clear_stamps() { used = 0; }

std::span<const port_stamp> stamps() { return {buffer.data(), used}; }

void port_write(std::uint16_t port, std::uint8_t value) {
    if (used < buffer.size()) {
        buffer[used++] = {monotonic_ns(), port, value};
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
