// The real parallel port: libieee1284 finds the machine's parallel ports and reaches
// them through ppdev, /dev/port or direct I/O, whichever is there. A port is
// opened and claimed at the first write to one of its registers and kept
// until the program ends; every later write is the library call alone. At the
// end the port is written dark (data 0, control 0) and released, also from a
// signal handler: there only the library's writes, release and close run,
// which are plain system calls on the already-open port.
#include "port_route.h"
#include "real_devices.h"
#include "text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ieee1284.h>
#include <string>
#include <unistd.h>

static_assert(INVERTED_CONTROL_BITS == C1284_INVERTED);

namespace {

// The register values last written to a port, which the signal handlers read.
struct written {
    std::atomic<std::uint8_t> data{0};
    std::atomic<std::uint8_t> control{0};
};
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

struct real_port {
    parport_list list{};
    bool listed = false;
    std::atomic<bool> claimed[MAX_PORTS]{};
    written last[MAX_PORTS];
    port_router router;

    // Gives the ports back at the end of the run, dark; writes after that are
    // dropped.
    ~real_port() {
        parport_release(false);
        if (listed) {
            ieee1284_free_ports(&list);
        }
        router = port_router{};
        router.listed = true; // and no port chosen
        router.reach_noted = true;
    }
};

real_port real; // set up before main, given back after it

std::string library_problem(int code, int system_error) {
    std::string text = "libieee1284: ";
    switch (code) {
    case E1284_NOTIMPL:
        text += "not implemented";
        break;
    case E1284_NOTAVAIL:
        text += "not available on this system";
        break;
    case E1284_INIT:
        text += "the port could not be set up for access";
        break;
    case E1284_NOMEM:
        text += "out of memory";
        break;
    case E1284_SYS:
        text += "a system call failed";
        break;
    case E1284_INVALIDPORT:
        text += "invalid port";
        break;
    default:
        text += "error " + std::to_string(code);
        break;
    }
    if (system_error != 0) {
        text += std::string(": ") + std::strerror(system_error);
    }
    return text;
}

int find_machine_ports(void*, std::span<listed_port> ports, std::string& problem) {
    errno = 0;
    int code = ieee1284_find_ports(&real.list, 0);
    if (code != E1284_OK) {
        problem = library_problem(code, errno);
        return -1;
    }
    real.listed = true;
    int count = std::min(real.list.portc, static_cast<int>(ports.size()));
    for (int i = 0; i < count; ++i) {
        const parport* port = real.list.portv[i];
        ports[static_cast<std::size_t>(i)] = {port->base_addr,
                                              port->name != nullptr ? port->name : ""};
    }
    return count;
}

open_result open_machine_port(void*, int index, std::string& problem) {
    parport* port = real.list.portv[index];
    int capabilities = 0;
    errno = 0;
    int code = ieee1284_open(port, 0, &capabilities);
    if (code != E1284_OK) {
        problem = library_problem(code, errno);
        return open_result::cannot_open;
    }
    errno = 0;
    code = ieee1284_claim(port);
    if (code != E1284_OK) {
        const int error = errno;
        problem = library_problem(code, error);
        ieee1284_close(port);
        return error == ENODEV || error == ENXIO ? open_result::gone : open_result::cannot_claim;
    }
    real.claimed[index].store(true);
    return open_result::opened;
}

// Straight to standard error, past the console's buffer.
const port_machine MACHINE{nullptr, find_machine_ports, open_machine_port, note_on_stderr,
                           geteuid() == 0};

// Writes the port dark: data 0 and control 0, each only when it may be lit,
// or always.
void write_dark(int port, bool always) {
    parport* p = real.list.portv[port];
    if (always || real.last[port].data.load() != 0) {
        ieee1284_write_data(p, 0);
    }
    if (always || real.last[port].control.load() != 0) {
        ieee1284_write_control(p, control_line_value(0));
    }
}

} // namespace

void parport_choose(const parport_choice& choice) { real.router.wanted = choice; }

void parport_write(std::uint16_t address, std::uint8_t value) {
    register_route route = route_write(real.router, MACHINE, address);
    switch (route.reg) {
    case port_register::data:
        real.last[route.port].data.store(value);
        ieee1284_write_data(real.list.portv[route.port], value);
        break;
    case port_register::control:
        real.last[route.port].control.store(value);
        ieee1284_write_control(real.list.portv[route.port], control_line_value(value));
        break;
    case port_register::none:
        break;
    }
}

void parport_darken() {
    for (std::size_t i = 0; i < MAX_PORTS; ++i) {
        if (real.claimed[i].load()) {
            write_dark(static_cast<int>(i), true);
        }
    }
}

void parport_relight() {
    for (std::size_t i = 0; i < MAX_PORTS; ++i) {
        if (real.claimed[i].load()) {
            parport* p = real.list.portv[i];
            ieee1284_write_data(p, real.last[i].data.load());
            ieee1284_write_control(p, control_line_value(real.last[i].control.load()));
        }
    }
}

void parport_release(bool in_handler) {
    for (std::size_t i = 0; i < MAX_PORTS; ++i) {
        // Taken back first, so that a handler that comes in between finds
        // the port given back already.
        if (real.claimed[i].exchange(false)) {
            write_dark(static_cast<int>(i), in_handler);
            ieee1284_release(real.list.portv[i]);
            ieee1284_close(real.list.portv[i]);
        }
    }
}
