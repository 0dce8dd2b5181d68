// A stand-in for RealtimeKit on a private bus, for the tests of the real
// player and its bench: it answers as RealtimeKit does (its object, its
// properties, its checks of the caller), does what it does (SCHED_RR for the
// asking thread, which needs root), and logs each call.
//
//   fake-rtkit DIR [--refuse]
//
// It starts a bus of its own (dbus-daemon, listening at DIR/bus, which
// anyone may reach) and says "ready unix:path=DIR/bus" on standard output
// once it holds RealtimeKit's name there. DIR/rtkit.log gets a line for each
// MakeThreadRealtime:
//   pid PID thread TID priority N rttime SOFT HARD granted|refused [policy P]
// --refuse: every call is refused (as for a user it does not trust). Ended
// by SIGTERM, SIGINT or SIGHUP, it ends its bus by its PID and waits for it.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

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

// The bus's own process, ended with the stand-in.
pid_t bus_daemon = -1;

void end_bus(int) {
    if (bus_daemon > 0) {
        kill(bus_daemon, SIGTERM);
        waitpid(bus_daemon, nullptr, 0);
    }
    _exit(0);
}

// Starts dbus-daemon on a configuration that lets anyone on and lets the
// stand-in own RealtimeKit's name; false when it did not come up.
bool start_bus(const std::string& dir) {
    const std::string config = dir + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>system</type>\n"
                             "  <listen>unix:path="
                          << dir << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                          << "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n  </policy>\n</busconfig>\n";
    int told[2];
    if (pipe(told) != 0) {
        return false;
    }
    const pid_t parent = getpid();
    bus_daemon = fork();
    if (bus_daemon == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // should the stand-in be killed outright
        if (getppid() != parent) {
            _exit(1);
        }
        dup2(told[1], STDOUT_FILENO);
        close(told[0]);
        close(told[1]);
        const std::string config_option = "--config-file=" + config;
        execlp("dbus-daemon", "dbus-daemon", config_option.c_str(), "--nofork", "--print-address",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(told[1]);
    // It prints its address once it listens.
    char address[512];
    const ssize_t n = bus_daemon > 0 ? read(told[0], address, sizeof address) : -1;
    close(told[0]);
    return n > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake-rtkit DIR [--refuse]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string log = dir + "/rtkit.log";
    stand_in self{log.c_str(), argc > 2 && std::strcmp(argv[2], "--refuse") == 0};
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signal_number, end_bus);
    }
    if (!start_bus(dir)) {
        std::fprintf(stderr, "fake-rtkit: the bus did not start\n");
        end_bus(0);
    }
    const std::string address = "unix:path=" + dir + "/bus";
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        std::fprintf(stderr, "fake-rtkit: cannot reach the bus at %s\n", address.c_str());
        end_bus(0);
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                 "org.freedesktop.RealtimeKit1", VTABLE, &self) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0) < 0) {
        std::fprintf(stderr, "fake-rtkit: cannot take RealtimeKit's name\n");
        end_bus(0);
    }
    std::printf("ready %s\n", address.c_str());
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            end_bus(0);
        }
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            end_bus(0);
        }
    }
}
