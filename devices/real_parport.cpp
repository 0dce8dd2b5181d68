// The real parallel port: libieee1284 finds the machine's parallel ports and reaches
// them through ppdev, /dev/port or direct I/O, whichever is there. A port is
// opened and claimed at the first write to one of its registers and kept
// until the program ends; every later write is the library call alone.
#include "port_route.h"
#include "real_devices.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ieee1284.h>
#include <string>
#include <unistd.h>

static_assert(INVERTED_CONTROL_BITS == C1284_INVERTED);

namespace {

struct real_port {
    parport_list list{};
    bool listed = false;
    bool claimed[MAX_PORTS]{};
    port_router router;

    // Gives the ports back at the end of the run; writes after that are dropped.
    ~real_port() {
        for (int i = 0; i < router.port_count; ++i) {
            if (claimed[i]) {
                ieee1284_release(list.portv[i]);
                ieee1284_close(list.portv[i]);
            }
        }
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
        problem = library_problem(code, errno);
        ieee1284_close(port);
        return open_result::cannot_claim;
    }
    real.claimed[index] = true;
    return open_result::opened;
}

// Straight to standard error, past the console's buffer.
void write_note(void*, std::string_view line) { write_error(line); }

const port_machine MACHINE{nullptr, find_machine_ports, open_machine_port, write_note};

} // namespace

void parport_choose(const parport_choice& choice) { real.router.wanted = choice; }

void parport_write(std::uint16_t address, std::uint8_t value) {
    register_route route = route_write(real.router, MACHINE, address);
    switch (route.reg) {
    case port_register::data:
        ieee1284_write_data(real.list.portv[route.port], value);
        break;
    case port_register::control:
        ieee1284_write_control(real.list.portv[route.port], control_line_value(value));
        break;
    case port_register::none:
        break;
    }
}
