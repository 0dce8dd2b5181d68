/*
 * Decides which port and register a written address belongs to, and tells the user why when writes
 * to it go nowhere. decide_route lists the machine's ports at its first call, matches the address
 * against their bases, opens the matched port at its first use and stores the outcome in the
 * router. All state lives in the port_router, while the machine is reached only through the
 * port_machine's functions, each given its context. An address that cannot be served gets an empty
 * route rather than an error.
 */
#include "port_route.h"

#include <algorithm>
#include <cstdio>

namespace {

// Pads to at least four digits, so 0x378 is shown as 0x0378.
std::string hex_address(unsigned long address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04lx", address);
    return text;
}

std::string in_parentheses(const std::string& problem) {
    return problem.empty() ? "" : " (" + problem + ")";
}

std::string no_port_note(const std::string& problem) {
    return "pulsarion: no parallel port found" + in_parentheses(problem) +
           "; writes to the port are dropped. Load the port drivers (sudo modprobe parport_pc "
           "ppdev) and check that /dev/parport0 exists.\n";
}

// Claiming has advice of its own, since another program may hold the port; any other failure gets
// the advice on drivers and permissions.
std::string open_note(open_result result, unsigned long base, const std::string& problem) {
    if (result == open_result::cannot_claim) {
        return "pulsarion: cannot claim the parallel port at " + hex_address(base) +
               in_parentheses(problem) +
               ": another program may be using it; writes to the port are dropped. Stop that "
               "program and start again.\n";
    }
    return "pulsarion: cannot open the parallel port at " + hex_address(base) +
           in_parentheses(problem) +
           "; writes to the port are dropped. Load the port drivers (sudo modprobe parport_pc "
           "ppdev), then join the lp group (sudo usermod -aG lp $USER, and log in again) or run "
           "as root.\n";
}

std::string register_note(const port_router& router, std::uint16_t address) {
    std::string ports;
    for (int i = 0; i < router.port_count; ++i) {
        // A base of 0 marks a port without an I/O address, which has nothing to show here.
        if (router.bases[i] != 0) {
            ports += (ports.empty() ? "" : ", ") + hex_address(router.bases[i]);
        }
    }
    std::string where = ports.empty() ? "no parallel port here has an I/O address"
                                      : "parallel ports here at " + ports +
                                            ": data register at the base, control register at "
                                            "base + 2";
    return "pulsarion: " + hex_address(address) +
           " is not a parallel-port register; writes to it are dropped (" + where + ").\n";
}

void list_ports(port_router& router, const port_machine& machine) {
    // Set before the search, so that the ports are looked for once even when none is found.
    router.listed = true;
    std::string problem;
    int count =
        machine.find_ports(machine.context, std::span<unsigned long>(router.bases), problem);
    // A negative count, a failed search, is treated as no ports, and a count above MAX_PORTS is
    // cut to what bases can hold.
    router.port_count = count < 0 ? 0 : std::min(count, static_cast<int>(MAX_PORTS));
    if (router.port_count == 0) {
        machine.note(machine.context, no_port_note(problem));
        router.reach_noted = true;
    }
}

// Opens the port at its first use; false when it cannot be used.
bool port_usable(port_router& router, const port_machine& machine, int port) {
    // A reference, so the outcome of the one attempt stays in the router: a port that failed is
    // not tried again.
    port_state& state = router.states[port];
    if (state == port_state::unopened) {
        std::string problem;
        open_result result = machine.open_port(machine.context, port, problem);
        state = result == open_result::opened ? port_state::open : port_state::failed;
        // Only the first failure is told; a second port that fails stays silent.
        if (state == port_state::failed && !router.reach_noted) {
            machine.note(machine.context, open_note(result, router.bases[port], problem));
            router.reach_noted = true;
        }
    }
    return state == port_state::open;
}

} // namespace

// With a base of 0x378, address 0x378 is the data register and 0x37A the control register, while
// 0x379 matches neither. The first port that matches wins.
register_route route_address(std::span<const unsigned long> bases, std::uint16_t address) {
    for (std::size_t i = 0; i < bases.size(); ++i) {
        unsigned long base = bases[i];
        // Without this, addresses 0 and 2 would match a port that has no I/O address.
        if (base == 0) {
            continue;
        }
        if (address == base) {
            return {static_cast<int>(i), port_register::data};
        }
        if (address == base + 2) {
            return {static_cast<int>(i), port_register::control};
        }
    }
    return {};
}

// Keeps the four low bits, then flips those that the hardware inverts between register and line.
std::uint8_t control_line_value(std::uint8_t register_value) {
    return static_cast<std::uint8_t>((register_value & 0x0F) ^ INVERTED_CONTROL_BITS);
}

// Does not search router.known itself: a second call for the same address would store it, and
// perhaps note it, again.
register_route decide_route(port_router& router, const port_machine& machine,
                            std::uint16_t address) {
    if (!router.listed) {
        list_ports(router, machine);
    }
    std::span<const unsigned long> bases(router.bases, static_cast<std::size_t>(router.port_count));
    register_route route = route_address(bases, address);
    // Once the table is full an address is decided anew at each call, so it also gets no register
    // note, which would otherwise repeat with every write.
    bool remembered = router.known_count < MAX_ADDRESSES;
    if (route.reg == port_register::none) {
        // With no port at all, the note on that already covers every address.
        if (remembered && router.port_count > 0) {
            machine.note(machine.context, register_note(router, address));
        }
    } else if (!port_usable(router, machine, route.port)) {
        // The port matched but cannot be used, so the address is stored below as leading nowhere.
        route = {};
    }
    if (remembered) {
        router.known[router.known_count++] = {address, route};
    }
    return route;
}
