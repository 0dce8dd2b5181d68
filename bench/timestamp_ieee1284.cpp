// A libieee1284 for measuring the real player from outside: preloaded in
// place of the real one, it makes up one port at 0x378 and timestamps every
// register write and every write to standard output into a buffer, and at
// the end writes them to the file PULSARION_STAMPS, one per line:
//   NS data|control|console VALUE
// after a line "policy POLICY PRIORITY locked KB" saying how the program ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ieee1284.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum kind : unsigned char { data, control, console };

struct stamp {
    long long ns;
    kind what;
    unsigned char value;
};

constexpr int CAPACITY = 1 << 15;
stamp stamps[CAPACITY];
int used = 0;
int policy = -1;
int priority = 0;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

void note(kind what, unsigned char value) {
    if (policy < 0) { // the first write comes before any timing matters
        policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        sched_param param{};
        sched_getparam(0, &param);
        priority = param.sched_priority;
    }
    if (used < CAPACITY) {
        stamps[used++] = {now_ns(), what, value};
    }
}

long locked_kb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmLck: %ld", &kb) == 1) {
            break;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kb;
}

void save() {
    const char* name = std::getenv("PULSARION_STAMPS");
    std::FILE* out = name != nullptr ? std::fopen(name, "w") : nullptr;
    if (out == nullptr) {
        return;
    }
    const char* names[] = {"data", "control", "console"};
    std::fprintf(out, "policy %s %d locked %ld\n",
                 policy == SCHED_FIFO ? "SCHED_FIFO"
                 : policy == SCHED_RR ? "SCHED_RR"
                                      : "SCHED_OTHER",
                 priority, locked_kb());
    for (int i = 0; i < used; ++i) {
        std::fprintf(out, "%lld %s %u\n", stamps[i].ns, names[stamps[i].what], stamps[i].value);
    }
    std::fclose(out);
}

parport the_port{};

} // namespace

extern "C" {

int ieee1284_find_ports(parport_list* list, int) {
    the_port.name = "stamps";
    the_port.base_addr = 0x378;
    static parport* ports[1] = {&the_port};
    list->portc = 1;
    list->portv = ports;
    return E1284_OK;
}

void ieee1284_free_ports(parport_list* list) {
    list->portc = 0;
    save();
}

int ieee1284_open(parport*, int, int* capabilities) {
    *capabilities = CAP1284_RAW;
    return E1284_OK;
}

int ieee1284_close(parport*) { return E1284_OK; }
int ieee1284_claim(parport*) { return E1284_OK; }
void ieee1284_release(parport*) {}
void ieee1284_write_data(parport*, unsigned char value) { note(data, value); }
void ieee1284_write_control(parport*, unsigned char value) { note(control, value); }

// The console: the first output after a run marks the end of its last wait.
ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd == STDOUT_FILENO) {
        note(console, 0);
    }
    return syscall(SYS_write, fd, buffer, count);
}

} // extern "C"
