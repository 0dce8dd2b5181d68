// RealtimeKit over the system bus, through sd-bus (libsystemd).
#include "real_rtkit.h"

#include <algorithm>
#include <cstdint>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr const char* SERVICE = "org.freedesktop.RealtimeKit1";
constexpr const char* OBJECT = "/org/freedesktop/RealtimeKit1";
constexpr const char* INTERFACE = "org.freedesktop.RealtimeKit1";
// RealtimeKit is started on demand by the bus: a moment, not the bus's 25 s.
constexpr std::uint64_t PATIENCE_US = 2'000'000;

// The bus, closed when done with.
struct bus_connection {
    sd_bus* bus = nullptr;
    ~bus_connection() { sd_bus_flush_close_unref(bus); }
};

// A property of RealtimeKit's object, of D-Bus type kind ('i' or 'x').
template <class T> bool property(sd_bus* bus, const char* name, char kind, T& value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_get_property_trivial(bus, SERVICE, OBJECT, INTERFACE, name, &error, kind, &value);
    sd_bus_error_free(&error);
    return r >= 0;
}

// RealtimeKit grants only to a process that a runaway real-time thread
// cannot take the processor from everyone else with: one whose RLIMIT_RTTIME
// (the CPU time it may run without sleeping) is within its own limit.
bool limit_rttime(std::int64_t most_us) {
    rlimit limit{};
    if (most_us <= 0 || getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    const auto most = static_cast<rlim_t>(most_us);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most &&
        limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= most) {
        return true;
    }
    // The soft limit at half, so that the clock hears of it (SIGXCPU) and
    // gives the scheduling up, long before the kernel would end the program.
    limit.rlim_max = std::min(limit.rlim_max, most);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max / 2);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

} // namespace

bool ask_realtimekit(int priority) {
    bus_connection connection;
    if (sd_bus_open_system(&connection.bus) < 0) {
        return false;
    }
    sd_bus* bus = connection.bus;
    sd_bus_set_method_call_timeout(bus, PATIENCE_US);
    std::int32_t most_priority = 0;
    std::int64_t most_rttime_us = 0;
    if (!property(bus, "MaxRealtimePriority", 'i', most_priority) ||
        !property(bus, "RTTimeUSecMax", 'x', most_rttime_us) || most_priority < 1 ||
        !limit_rttime(most_rttime_us)) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, SERVICE, OBJECT, INTERFACE, "MakeThreadRealtime", &error,
                                     nullptr, "tu", static_cast<std::uint64_t>(gettid()),
                                     static_cast<std::uint32_t>(std::min(priority, most_priority)));
    sd_bus_error_free(&error);
    return r >= 0;
}
