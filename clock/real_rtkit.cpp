// RealtimeKit over the system bus, through sd-bus (libsystemd, opened when asked).
#include "real_rtkit.h"

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

constexpr const char* SERVICE = "org.freedesktop.RealtimeKit1";
constexpr const char* OBJECT = "/org/freedesktop/RealtimeKit1";
constexpr const char* INTERFACE = "org.freedesktop.RealtimeKit1";
// RealtimeKit is started on demand by the bus: a moment, not the bus's 25 s.
constexpr std::uint64_t PATIENCE_US = 2'000'000;

// libsystemd is opened only to ask RealtimeKit, and closed after: a program
// that never asks maps none of it, and so keeps within a small memlock limit.
struct sd_bus_library {
    void* handle = nullptr;
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
    decltype(&sd_bus_get_property_trivial) get_property_trivial = nullptr;
    decltype(&sd_bus_call_method) call_method = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
    sd_bus* bus = nullptr;

    template <class F> bool find(F& call, const char* name) {
        call = reinterpret_cast<F>(dlsym(handle, name));
        return call != nullptr;
    }
    bool open() {
        handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr && find(open_system, "sd_bus_open_system") &&
               find(set_method_call_timeout, "sd_bus_set_method_call_timeout") &&
               find(get_property_trivial, "sd_bus_get_property_trivial") &&
               find(call_method, "sd_bus_call_method") && find(error_free, "sd_bus_error_free") &&
               find(flush_close_unref, "sd_bus_flush_close_unref") && open_system(&bus) >= 0;
    }
    ~sd_bus_library() {
        if (bus != nullptr) {
            flush_close_unref(bus);
        }
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// A property of RealtimeKit's object, of D-Bus type kind ('i' or 'x').
template <class T> bool property(sd_bus_library& sd, const char* name, char kind, T& value) {
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    const int r =
        sd.get_property_trivial(sd.bus, SERVICE, OBJECT, INTERFACE, name, &error, kind, &value);
    sd.error_free(&error);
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
    sd_bus_library sd;
    if (!sd.open()) {
        return false;
    }
    sd.set_method_call_timeout(sd.bus, PATIENCE_US);
    std::int32_t most_priority = 0;
    std::int64_t most_rttime_us = 0;
    if (!property(sd, "MaxRealtimePriority", 'i', most_priority) ||
        !property(sd, "RTTimeUSecMax", 'x', most_rttime_us) || most_priority < 1 ||
        !limit_rttime(most_rttime_us)) {
        return false;
    }
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    const int r = sd.call_method(sd.bus, SERVICE, OBJECT, INTERFACE, "MakeThreadRealtime", &error,
                                 nullptr, "tu", static_cast<std::uint64_t>(gettid()),
                                 static_cast<std::uint32_t>(std::min(priority, most_priority)));
    sd.error_free(&error);
    return r >= 0;
}
