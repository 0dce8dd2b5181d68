// Flashing with the scheduler's favour: SCHED_FIFO and locked memory where the
// user's limits allow them, else real-time scheduling from RealtimeKit where
// it grants it, the normal scheduling otherwise.
#include "platform.h"
#include "real.h"
#include "real_rtkit.h"
#include "text.h"
#include "timing.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Above every normal task, below the kernel's interrupt threads (50).
constexpr int FLASH_PRIORITY = 10;
constexpr int CAP_IPC_LOCK_BIT = 14;
constexpr std::size_t STACK_TOUCHED = 256 * 1024;

// Without real-time scheduling: a short slice, so that the scheduler lets a
// waking flash preempt a busy task at once rather than at the end of its slice.
constexpr std::uint64_t SHORT_SLICE_NS = SHORT_SLICE_US * 1000;

timing_setup setup;

// Asks the normal scheduler for a slice of slice_ns (0: its default); false
// where the kernel does not know of slices of its own.
bool set_fair_slice(std::uint64_t slice_ns) {
    struct { // the kernel's struct sched_attr, first version
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;
        std::uint64_t deadline;
        std::uint64_t period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.runtime = slice_ns;
    return syscall(SYS_sched_setattr, 0, &attr, 0U) == 0;
}

// The thread that flashes, where it asked RealtimeKit.
volatile pid_t flashing_thread = 0;

// Past the soft RLIMIT_RTTIME (set for RealtimeKit: the flashing thread ran
// long without sleeping) the kernel warns with SIGXCPU, and would end the
// program at the hard limit: the thread goes back to the normal scheduling,
// which no limit counts, so that the program goes on and ends as it should.
void on_cpu_limit(int) {
    sched_param param{};
    sched_setscheduler(flashing_thread, SCHED_OTHER, &param);
}

void catch_cpu_limit() {
    struct sigaction action {};
    action.sa_handler = on_cpu_limit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

void note_policy() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    setup.realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    sched_param param{};
    setup.priority = sched_getparam(0, &param) == 0 ? param.sched_priority : 0;
}

// Whether all memory, also what is mapped later, may be locked: only without
// a memlock limit, or with the right to exceed it. Under a limit, locking
// what is mapped later would make allocations fail once it is reached.
bool may_lock_everything() {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        found = std::sscanf(line, "CapEff: %llx", &effective) == 1;
    }
    std::fclose(status);
    return found && (effective >> CAP_IPC_LOCK_BIT & 1) != 0;
}

// Maps the stack the flashing will use, so that it is locked too.
[[gnu::noinline]] void touch_stack() {
    char stack[STACK_TOUCHED];
    volatile char* page = stack;
    for (std::size_t i = 0; i < STACK_TOUCHED; i += 4096) {
        page[i] = 0;
    }
}

void lock_memory() {
    touch_stack();
    if (may_lock_everything() && mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        setup.lock = memory_lock::all;
    } else if (mlockall(MCL_CURRENT) == 0) {
        setup.lock = memory_lock::current;
    } else {
        munlockall(); // nothing half locked
        setup.lock = memory_lock::none;
    }
}

} // namespace

void raise_priority() {
    sched_param param{};
    param.sched_priority = FLASH_PRIORITY;
    // A child started from here would begin with the normal scheduling.
    constexpr int POLICY = SCHED_FIFO | SCHED_RESET_ON_FORK;
    bool granted = sched_setscheduler(0, POLICY, &param) == 0;
    if (!granted) {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
            param.sched_priority =
                static_cast<int>(std::min<rlim_t>(limit.rlim_cur, FLASH_PRIORITY));
            granted = sched_setscheduler(0, POLICY, &param) == 0;
        }
    }
    if (!granted) {
        // As desktop audio programs do: RealtimeKit grants it on the system's
        // behalf, under a limit of the CPU time run without sleeping.
        flashing_thread = static_cast<pid_t>(gettid());
        catch_cpu_limit();
        ask_realtimekit(FLASH_PRIORITY);
    }
    note_policy();
    setup.short_slice = !setup.realtime && set_fair_slice(SHORT_SLICE_NS);
}

void normal_priority() {
    lower_priority();
    setup.short_slice = set_fair_slice(SHORT_SLICE_NS);
}

void lower_priority() {
    set_fair_slice(0);
    sched_param param{};
    sched_setscheduler(0, SCHED_OTHER, &param);
    note_policy();
    setup.short_slice = false;
}

void start_realtime() {
    // The memory first: what RealtimeKit's asking maps is let go after it.
    lock_memory();
    raise_priority();
}

const timing_setup& timing_in_effect() { return setup; }

namespace {

int wakeful = -1;     // the PM QoS request, held open while the light flashes
bool refused = false; // the request may not be made: every wait asks, so ask once

} // namespace

void keep_processors_awake() {
    if (wakeful >= 0 || refused || !setup.realtime) {
        return;
    }
    wakeful = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t no_latency = 0;
    if (wakeful >= 0 && write(wakeful, &no_latency, sizeof no_latency) != sizeof no_latency) {
        close(wakeful);
        wakeful = -1;
    }
    refused = wakeful < 0;
}

void let_processors_rest() {
    if (wakeful >= 0) {
        close(wakeful); // the request ends with it
        wakeful = -1;
    }
}

void run_below_the_light() {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

void note_missing_realtime() {
    static bool said = false;
    if (setup.realtime || said) {
        return;
    }
    said = true;
    write_error("pulsarion: no real-time scheduling (no rtprio limit for this user, none granted "
                "by RealtimeKit); while other programs keep the processor busy, a flash can come "
                "a few milliseconds late.\n");
}
