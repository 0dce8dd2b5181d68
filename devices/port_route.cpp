/*
 * Finds out which parallel-port register an I/O address names, and words the notes for ports that
 * cannot be used. A first write to an address comes to decide_route, which lists the ports if that
 * is not done yet, matches the address against their bases, opens the port it names and stores the
 * result in the router. Later writes to a stored address are answered from there by route_write.
 * An empty route (port -1, register none) means that the write is dropped. The router holds the
 * shared state, and its reach_noted flag keeps one problem with reaching the ports from being told
 * several times.
 */
#include "port_route.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string in_parentheses(const std::string& problem) {
    return problem.empty() ? "" : " (" + problem + ")";
}

std::string no_port_note(const std::string& problem) {
    return "pulsarion: no parallel port found" + in_parentheses(problem) +
           "; writes to the port are dropped. Load the port drivers (sudo modprobe parport_pc "
           "ppdev) and check that /dev/parport0 exists.\n";
}

// The two failures to claim a port return early; what is left is a port that could not be opened,
// where the advice depends on the user. Root is not told to join the lp group, as that would
// change nothing.
std::string open_note(open_result result, unsigned long base, const std::string& problem,
                      bool as_root) {
    if (result == open_result::gone) {
        return "pulsarion: cannot claim the parallel port at " + hex_address(base) +
               in_parentheses(problem) +
               ": the port is gone; writes to the port are dropped. Check that the port (or its "
               "adapter) is plugged in and that /dev/parport0 exists, and start again.\n";
    }
    if (result == open_result::cannot_claim) {
        return "pulsarion: cannot claim the parallel port at " + hex_address(base) +
               in_parentheses(problem) +
               ": another program may be using it; writes to the port are dropped. Stop that "
               "program and start again.\n";
    }
    const std::string start = "pulsarion: cannot open the parallel port at " + hex_address(base) +
                              in_parentheses(problem) +
                              "; writes to the port are dropped. Load the port drivers (sudo "
                              "modprobe parport_pc ppdev)";
    if (as_root) {
        return start + " and check that /dev/parport0 exists.\n";
    }
    return start + ", then join the lp group (sudo usermod -aG lp $USER, and log in again) or "
                   "run as root.\n";
}

// "parport1 at 0xecd8"
std::string port_title(const port_router& router, int port) {
    unsigned long base = router.bases[port];
    return router.names[port] +
           (base != 0 ? " at " + hex_address(base) : std::string(" (no I/O address)"));
}

std::string chosen_note(const port_router& router) {
    return "pulsarion: the LEDs are on the parallel port " + port_title(router, router.chosen) +
           ": 0x0378 and 0x037a name its data and control registers.\n";
}

// Reached only with a choice by name or by base: with by::any, choose_port finds a port in any
// list that is not empty, and list_ports deals with an empty one before.
std::string missing_note(const port_router& router) {
    std::string wanted = router.wanted.how == parport_choice::by::name
                             ? "named " + router.wanted.name
                             : "at " + hex_address(router.wanted.base);
    std::string ports;
    for (int i = 0; i < router.port_count; ++i) {
        if (i > 0) {
            ports += ", ";
        }
        ports += port_title(router, i);
    }
    return "pulsarion: no parallel port " + wanted + " here (the ports here: " + ports +
           "); writes to the port are dropped. Choose one of them with --device parport:NAME or "
           "--device parport:0xBASE.\n";
}

std::string register_note(const port_router& router, std::uint16_t address) {
    std::string ports;
    for (int i = 0; i < router.port_count; ++i) {
        // A port without an I/O address is left out, since no address could be offered for it.
        if (router.bases[i] != 0) {
            ports += (ports.empty() ? "" : ", ") + hex_address(router.bases[i]);
        }
    }
    std::string where = ports.empty() ? "no parallel port here has an I/O address"
                                      : "parallel ports here at " + ports +
                                            ": data register at the base, control register at "
                                            "base + 2";
    if (router.chosen >= 0 && router.bases[router.chosen] != DATA_PORT) {
        where += "; 0x0378 and 0x037a name those of " + router.names[router.chosen];
    }
    return "pulsarion: " + hex_address(address) +
           " is not a parallel-port register; writes to it are dropped (" + where + ").\n";
}

void list_ports(port_router& router, const port_machine& machine) {
    // Set before the search, whatever its outcome, so the ports are listed once; a port that
    // appears later is not seen by this router.
    router.listed = true;
    std::string problem;
    listed_port ports[MAX_PORTS];
    int count = machine.find_ports(machine.context, std::span<listed_port>(ports), problem);
    // A failed listing (-1) counts as no ports, and a count above MAX_PORTS is cut so that the
    // loops below stay within the arrays.
    router.port_count = count < 0 ? 0 : std::min(count, static_cast<int>(MAX_PORTS));
    // Must come before the loop below, which moves the names out of ports: a choice by name would
    // find nothing to compare with afterwards.
    router.chosen =
        choose_port(std::span(ports, static_cast<std::size_t>(router.port_count)), router.wanted);
    for (int i = 0; i < router.port_count; ++i) {
        router.bases[i] = ports[i].base;
        router.names[i] = std::move(ports[i].name);
    }
    // Checked before chosen, which is -1 here too: with no ports at all, the note on loading the
    // drivers helps more than one on a missing choice.
    if (router.port_count == 0) {
        machine.note(machine.context, no_port_note(problem));
        router.reach_noted = true;
        return;
    }
    if (router.chosen < 0) {
        machine.note(machine.context, missing_note(router));
        router.reach_noted = true;
    } else if (router.bases[router.chosen] != DATA_PORT) {
        machine.note(machine.context, chosen_note(router));
    }
}

// Opens the port at its first use; false when it cannot be used.
bool port_usable(port_router& router, const port_machine& machine, int port) {
    // A reference, so the outcome is kept in the router: a port is opened once, and one that
    // failed is not tried again for another address.
    port_state& state = router.states[port];
    if (state == port_state::unopened) {
        std::string problem;
        open_result result = machine.open_port(machine.context, port, problem);
        state = result == open_result::opened ? port_state::open : port_state::failed;
        if (state == port_state::failed && !router.reach_noted) {
            machine.note(machine.context,
                         open_note(result, router.bases[port], problem, machine.as_root));
            router.reach_noted = true;
        }
    }
    return state == port_state::open;
}

} // namespace

// The chosen port is tried first, then the list in order. With bases 0x378 and 0xecd8 and chosen
// 1, address 0x378 gives port 1's data register, not port 0's, and 0xecda (0xecd8 + 2) gives port
// 1's control register. An address that fits nothing gives the empty route.
register_route route_address(std::span<const unsigned long> bases, int chosen,
                             std::uint16_t address) {
    if (chosen >= 0 && static_cast<std::size_t>(chosen) < bases.size()) {
        unsigned long base = bases[static_cast<std::size_t>(chosen)];
        // The test for base 0 keeps a write to address 0 from matching a port that has no I/O
        // address.
        if (address == DATA_PORT || (base != 0 && address == base)) {
            return {chosen, port_register::data};
        }
        if (address == CONTROL_PORT || (base != 0 && address == base + 2)) {
            return {chosen, port_register::control};
        }
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        unsigned long base = bases[i];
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

// The first port that fits wins. With by::any and no port at 0x378 the first listed one is taken,
// whatever its base; a name or base that fits nothing gives -1, with no such fallback.
int choose_port(std::span<const listed_port> ports, const parport_choice& choice) {
    int first_fit = -1;
    for (std::size_t i = 0; i < ports.size() && first_fit < 0; ++i) {
        const listed_port& port = ports[i];
        bool fits = false;
        switch (choice.how) {
        case parport_choice::by::any:
            fits = port.base == DATA_PORT;
            break;
        case parport_choice::by::name:
            fits = port.name == choice.name;
            break;
        case parport_choice::by::base:
            fits = port.base == choice.base;
            break;
        }
        if (fits) {
            first_fit = static_cast<int>(i);
        }
    }
    if (first_fit < 0 && choice.how == parport_choice::by::any && !ports.empty()) {
        return 0;
    }
    return first_fit;
}

// The mask keeps bits 0 to 3 and the XOR turns bits 0, 1 and 3 over: a register value of 0x00
// gives 0x0B, and 0x04 gives 0x0F. Bit 2 passes unchanged.
std::uint8_t control_line_value(std::uint8_t register_value) {
    return static_cast<std::uint8_t>((register_value & 0x0F) ^ INVERTED_CONTROL_BITS);
}

register_route decide_route(port_router& router, const port_machine& machine,
                            std::uint16_t address) {
    if (!router.listed) {
        list_ports(router, machine);
    }
    std::span<const unsigned long> bases(router.bases, static_cast<std::size_t>(router.port_count));
    // Without the wanted port nothing is written; its note said so.
    register_route route =
        router.chosen >= 0 ? route_address(bases, router.chosen, address) : register_route{};
    // Whether the table still has room. Without room the address comes here again at each write,
    // so the note below is held back too, or it would repeat each time.
    bool remembered = router.known_count < MAX_ADDRESSES;
    if (route.reg == port_register::none) {
        // With no port, or not the wanted one, that note covers every address.
        if (remembered && router.chosen >= 0) {
            machine.note(machine.context, register_note(router, address));
        }
    } else if (!port_usable(router, machine, route.port)) {
        // A port that cannot be used gets the empty route, which is stored like any other, so
        // later writes to this address are dropped without a new attempt.
        route = {};
    }
    if (remembered) {
        router.known[router.known_count++] = {address, route};
    }
    return route;
}
