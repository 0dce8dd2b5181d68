// Which parallel-port register an I/O address names, and the decisions the
// real port makes once for each address it is asked to write.
//
// The programs name registers by I/O address (0x378, 0x37A, or whatever
// zor.cfg holds). 0x378 and 0x37A are the data and control registers of the
// chosen port, wherever its base is (a PCIe card's may be 0xecd8). A port's
// data register is also at its base address and its control register at
// base + 2, so that a zor.cfg written for a card's base, or naming a second
// port, works too. Any other address is never written: zor.cfg may name
// anything, and the programs may run as root with direct I/O.
//
// The machine's ports are reached through a port_machine: the real platform
// answers with libieee1284, tests with made-up ports.
#pragma once

#include "device.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class port_register : std::uint8_t { none, data, control };

struct register_route {
    int port = -1; // index in the list of ports; -1 with none
    port_register reg = port_register::none;
    bool operator==(const register_route&) const = default;
};

// The register that address names among the ports at these base addresses,
// of which chosen (-1 for none) is the port that 0x378 and 0x37A name; its
// registers come first. A base of 0 means a port without an I/O address,
// which only 0x378 and 0x37A can name. When two ports would share an
// address, the first in the list has it.
register_route route_address(std::span<const unsigned long> bases, int chosen,
                             std::uint16_t address);

// A port as the machine lists it.
struct listed_port {
    unsigned long base = 0;
    std::string name; // "parport0"
};

// The port that choice names among these: its index, or -1 when none is.
int choose_port(std::span<const listed_port> ports, const parport_choice& choice);

// libieee1284 takes the control lines as IEEE 1284 levels, in which bits 0, 1
// and 3 are the inverse of the PC's register bits (its C1284_INVERTED).
constexpr std::uint8_t INVERTED_CONTROL_BITS = 0x0B;

// The value for ieee1284_write_control that puts register_value into the
// control register as it is. Only bits 0 to 3 reach the register's output
// lines; bit 4 (the interrupt enable) and the rest are left alone.
std::uint8_t control_line_value(std::uint8_t register_value);

constexpr std::size_t MAX_PORTS = 8;     // more are never looked at
constexpr std::size_t MAX_ADDRESSES = 8; // the programs write 2 to 4

// gone: the port could not be claimed because it is no longer there (ENODEV).
enum class open_result : std::uint8_t { opened, cannot_open, cannot_claim, gone };

// How the router reaches the machine's ports.
struct port_machine {
    void* context;
    // Lists the machine's ports in ports and gives their number (at most
    // ports.size()); gives -1 when they cannot be listed, with what went wrong
    // in problem.
    int (*find_ports)(void* context, std::span<listed_port> ports, std::string& problem);
    // Opens and claims the port for the rest of the run; on failure says
    // what went wrong in problem.
    open_result (*open_port)(void* context, int port, std::string& problem);
    // Shows one note line (ending in a line end) to the user, outside the
    // console dialogue.
    void (*note)(void* context, std::string_view line);
    bool as_root; // the program runs as root: the notes do not ask for it
};

enum class port_state : std::uint8_t { unopened, open, failed };

// What the real port has decided so far.
struct port_router {
    parport_choice wanted; // the port to use, set before the first write
    bool listed = false;   // the ports have been looked for
    int port_count = 0;
    unsigned long bases[MAX_PORTS]{};
    std::string names[MAX_PORTS];
    int chosen = -1; // the port 0x378 and 0x37A name, once listed
    port_state states[MAX_PORTS]{};
    bool reach_noted = false; // the note on ports that cannot be reached is out

    struct known_address {
        std::uint16_t address;
        register_route route;
    };
    known_address known[MAX_ADDRESSES]{};
    std::size_t known_count = 0;
};

// Decides the route of a first write to address: looks for the ports at the
// first write of all and chooses the wanted one, opens the port named at its
// first write, and notes once a chosen port that is not at 0x378, and a
// problem (no port reachable; the wanted port not there; an address that is
// no port's register). With the wanted port not there, nothing is written.
// The route is remembered; once MAX_ADDRESSES are known, a new address is
// decided again at each write, and an unroutable one is dropped without a note.
register_route decide_route(port_router& router, const port_machine& machine,
                            std::uint16_t address);

// The route for a write to address: what was decided at its first write.
inline register_route route_write(port_router& router, const port_machine& machine,
                                  std::uint16_t address) {
    for (std::size_t i = 0; i < router.known_count; ++i) {
        if (router.known[i].address == address) {
            return router.known[i].route;
        }
    }
    return decide_route(router, machine, address);
}
