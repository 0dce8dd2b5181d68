// A light sensor on GPIO input lines through libgpiod (its v1 interface): the
// seam's sensor calls. Both edges of each line are requested as events, which
// the kernel stamps on the monotonic clock; read_sensor waits for them and
// reads them, on the thread that calls it. Every call into the library for
// the sensor is in this file.
#include "device.h"
#include "gpio_lines.h"
#include "platform.h"
#include "real_gpio_lines.h"

#include <cerrno>
#include <cstring>
#include <gpiod.h>

namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;

struct real_sensor {
    gpiod_chip* chip = nullptr;
    gpiod_line_bulk lines{};
    unsigned requested = 0; // lines[0 .. requested) are held

    void give_back() {
        for (unsigned i = 0; i < requested; ++i) {
            gpiod_line_release(lines.lines[i]);
        }
        requested = 0;
        if (chip != nullptr) {
            gpiod_chip_close(chip);
        }
        chip = nullptr;
    }
    ~real_sensor() { give_back(); }
};

real_sensor sensor; // given back after main, if not before

bool fail(const gpio_choice& choice, gpio_trouble& trouble, std::string& problem) {
    problem = sensor_problem(choice, trouble);
    sensor.give_back();
    return false;
}

} // namespace

bool open_sensor(std::string_view name, std::uint8_t& levels, std::string& problem) {
    gpio_choice choice;
    if (!parse_sensor(name, choice, problem)) {
        return false;
    }
    sensor.give_back();
    gpio_trouble trouble;
    gpiod_line_bulk lines;
    if (!find_gpio_lines(choice, sensor.chip, lines, trouble)) {
        return fail(choice, trouble, problem);
    }
    gpiod_line_bulk_init(&sensor.lines);
    levels = 0;
    for (std::size_t i = 0; i < choice.line_count; ++i) {
        gpiod_line* line = lines.lines[i];
        const unsigned offset = choice.lines[i];
        errno = 0;
        if (gpiod_line_request_both_edges_events(line, GPIO_CONSUMER) != 0) {
            trouble.error = errno;
            trouble.what = errno == EBUSY ? gpio_failure::busy : gpio_failure::cannot_request;
            trouble.line = offset;
            if (trouble.what == gpio_failure::busy && gpiod_line_update(line) == 0) {
                const char* holder = gpiod_line_consumer(line);
                trouble.holder = holder != nullptr ? holder : "";
            }
            return fail(choice, trouble, problem);
        }
        gpiod_line_bulk_add(&sensor.lines, line);
        ++sensor.requested;
        if (gpiod_line_get_value(line) == 1) {
            levels = static_cast<std::uint8_t>(levels | (1u << i));
        }
    }
    return true;
}

int read_sensor(std::span<sensor_edge> edges, std::uint32_t timeout_us, std::string& problem) {
    if (sensor.requested == 0) {
        problem = "the sensor is not open";
        return -1;
    }
    std::size_t taken = 0;
    timespec timeout{static_cast<time_t>(timeout_us / 1'000'000),
                     static_cast<long>(timeout_us % 1'000'000) * 1000};
    // Each round takes one event from every line that has one; the rounds
    // after the first do not wait.
    while (taken < edges.size()) {
        gpiod_line_bulk ready;
        gpiod_line_bulk_init(&ready);
        const int waited = gpiod_line_event_wait_bulk(&sensor.lines, &timeout, &ready);
        if (waited < 0) {
            problem = std::strerror(errno);
            return -1;
        }
        if (waited == 0) {
            break;
        }
        for (unsigned i = 0; i < ready.num_lines && taken < edges.size(); ++i) {
            gpiod_line_event event{};
            if (gpiod_line_event_read(ready.lines[i], &event) != 0) {
                problem = std::strerror(errno);
                return -1;
            }
            std::uint8_t index = 0;
            while (index < sensor.requested && sensor.lines.lines[index] != ready.lines[i]) {
                ++index;
            }
            edges[taken++] = {std::int64_t{event.ts.tv_sec} * NS_PER_S + event.ts.tv_nsec, index,
                              event.event_type == GPIOD_LINE_EVENT_RISING_EDGE};
        }
        timeout = {0, 0};
    }
    return static_cast<int>(taken);
}

void close_sensor() { sensor.give_back(); }
