// A stand-in for RealtimeKit on a private bus, for the tests of the real
// player: it answers as RealtimeKit does (its object, its properties, its
// checks of the caller), does what it does (SCHED_RR for the asking thread,
// which needs root), and logs each call.
//
//   fake-rtkit ADDRESS LOG [--refuse]
//
// ADDRESS the bus's; LOG a file that gets a line for each MakeThreadRealtime:
//   pid PID thread TID priority N rttime SOFT HARD granted|refused [policy P]
// --refuse: every call is refused (as for a user it does not trust). It says
// "ready" on standard output once it holds its name.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

namespace {

constexpr std::int32_t MAX_PRIORITY = 20; // RealtimeKit's own defaults
constexpr std::int32_t MIN_NICE = -15;
constexpr std::int64_t RTTIME_USEC_MAX = 200'000;

struct stand_in {
    const char* log;
    bool refuse;
};

int int_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                 void*, sd_bus_error*) {
    const std::int32_t value =
        std::strcmp(property, "MaxRealtimePriority") == 0 ? MAX_PRIORITY : MIN_NICE;
    return sd_bus_message_append(reply, "i", value);
}

int rttime_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "x", RTTIME_USEC_MAX);
}

// A process's RLIMIT_RTTIME as /proc tells it (as RealtimeKit reads it).
rlimit rttime_of(pid_t pid) {
    rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max realtime timeout")) {
            std::istringstream words(line.substr(std::strlen("Max realtime timeout")));
            std::string soft, hard;
            words >> soft >> hard;
            auto value = [](const std::string& word) {
                return word == "unlimited" ? RLIM_INFINITY : std::stoull(word);
            };
            limit = {value(soft), value(hard)};
        }
    }
    return limit;
}

int make_realtime(sd_bus_message* call, void* context, sd_bus_error* error) {
    const stand_in& self = *static_cast<const stand_in*>(context);
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
    if (int r = sd_bus_message_read(call, "tu", &thread, &priority); r < 0) {
        return r;
    }
    sd_bus_creds* creds = nullptr;
    pid_t pid = 0;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID, &creds) < 0 ||
        sd_bus_creds_get_pid(creds, &pid) < 0) {
        sd_bus_creds_unref(creds);
        return sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "who is asking?");
    }
    sd_bus_creds_unref(creds);
    // As RealtimeKit: the thread the caller's own, the priority within its
    // limit, the caller's RLIMIT_RTTIME (soft and hard) within its own.
    const rlimit rttime = rttime_of(pid);
    const bool own_thread =
        std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread));
    const bool within = rttime.rlim_cur != RLIM_INFINITY && rttime.rlim_max != RLIM_INFINITY &&
                        rttime.rlim_cur <= RTTIME_USEC_MAX && rttime.rlim_max <= RTTIME_USEC_MAX;
    bool granted = !self.refuse && own_thread && within && priority >= 1 &&
                   priority <= static_cast<std::uint32_t>(MAX_PRIORITY);
    int policy = -1;
    if (granted) {
        sched_param param{};
        param.sched_priority = static_cast<int>(priority);
        granted = sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK,
                                     &param) == 0;
        policy = sched_getscheduler(static_cast<pid_t>(thread)) & ~SCHED_RESET_ON_FORK;
    }
    if (std::FILE* log = std::fopen(self.log, "a")) {
        std::fprintf(
            log, "pid %d thread %llu priority %u rttime %lld %lld %s", pid,
            static_cast<unsigned long long>(thread), priority,
            rttime.rlim_cur == RLIM_INFINITY ? -1LL : static_cast<long long>(rttime.rlim_cur),
            rttime.rlim_max == RLIM_INFINITY ? -1LL : static_cast<long long>(rttime.rlim_max),
            granted ? "granted" : "refused");
        if (granted) {
            std::fprintf(log, " policy %s", policy == SCHED_RR ? "SCHED_RR" : "other");
        }
        std::fprintf(log, "\n");
        std::fclose(log);
    }
    if (!granted) {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "not granted");
    }
    return sd_bus_reply_method_return(call, "");
}

int make_high_priority(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", int_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinNiceLevel", "i", int_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", rttime_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", make_realtime, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("MakeThreadHighPriority", "ti", "", make_high_priority,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake-rtkit ADDRESS LOG [--refuse]\n");
        return 2;
    }
    stand_in self{argv[2], argc > 3 && std::strcmp(argv[3], "--refuse") == 0};
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        std::fprintf(stderr, "fake-rtkit: cannot reach the bus at %s\n", argv[1]);
        return 1;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                 "org.freedesktop.RealtimeKit1", VTABLE, &self) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0) < 0) {
        std::fprintf(stderr, "fake-rtkit: cannot take RealtimeKit's name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
