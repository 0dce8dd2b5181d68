/*
 * Checks how a write to an I/O address is turned into a parallel port and one of its registers.
 * Tables of cases drive the stateless parts: matching an address to a route, choosing a port from
 * a list, and turning a control value into line levels. The rest drives route_write through a
 * router that remembers what it has listed, opened and noted, so the order of writes in a test
 * matters. The router reaches the system through callbacks into a fake machine, which makes up
 * ports and failures and records what was asked. Tests that run several cases must reset the fake
 * and the router together before each case.
 */
#include "port_route.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ieee1284.h>
#include <string>
#include <vector>

namespace {

using enum port_register;

// The expected order of matching is: the fixed addresses 0x378 and 0x37A go to the chosen port
// first, then each port answers at its own base (data) and base + 2 (control). With bases 0x278
// and 0xECD8 and port 1 chosen, 0x378 gives port 1 although no base equals it, while 0x278 still
// gives port 0.
TEST(RouteAddress, DataAndControlRegistersOfEachPort) {
    struct route_case {
        // The position in this list is the port number used in the route. A base of 0 marks a port
        // without an I/O address, so addresses 0 and 2 must not match it.
        std::vector<unsigned long> bases;
        // With -1 no port takes the fixed addresses, and 0x378 is matched against the bases alone.
        int chosen; // the port 0x378 and 0x37A name
        std::uint16_t address;
        // An empty pair of braces stands for a default register_route, which means that the write
        // goes nowhere.
        register_route route;
    };
    // The rows with bases 0x378 and 0x376 overlap because 0x376 + 2 is 0x378: that address is the
    // data register of port 0 and would be the control register of port 1. The earlier port in the
    // list must win, with or without a chosen port.
    const route_case cases[] = {
        {{0x378}, 0, 0x378, {0, data}},
        {{0x378}, 0, 0x37A, {0, control}},
        {{0x378}, 0, 0x379, {}}, // the status register is read, never written
        {{0x378}, 0, 0x37B, {}},
        {{0x378}, 0, 0x376, {}},
        {{0x378}, 0, 0x300, {}},
        {{0x378}, 0, 0x000, {}},
        {{}, -1, 0x378, {}},
        {{}, -1, 0x37A, {}},
        {{0x278, 0x378, 0x3BC}, 1, 0x27A, {0, control}},
        {{0x278, 0x378, 0x3BC}, 1, 0x378, {1, data}},
        {{0x278, 0x378, 0x3BC}, 1, 0x37A, {1, control}},
        {{0x278, 0x378, 0x3BC}, 1, 0x3BE, {2, control}},
        {{0x278, 0x378, 0x3BC}, 1, 0x3BD, {}},
        {{0, 0x378}, 1, 0x000, {}}, // a port without an I/O address
        {{0, 0x378}, 1, 0x002, {}},
        {{0, 0x378}, 1, 0x378, {1, data}},
        {{0xFFFE}, 0, 0xFFFE, {0, data}},
        {{0xFFFE}, 0, 0x0000, {}},             // base + 2 is past the last address, not 0
        {{0x378, 0x376}, 0, 0x378, {0, data}}, // the first port has a shared address
        {{0x378, 0x376}, -1, 0x378, {0, data}},
        // A card far from 0x378: the fixed addresses and its own both name it.
        {{0xECD8}, 0, 0x378, {0, data}},
        {{0xECD8}, 0, 0x37A, {0, control}},
        {{0xECD8}, 0, 0xECD8, {0, data}},
        {{0xECD8}, 0, 0xECDA, {0, control}},
        {{0xECD8}, 0, 0xECD9, {}},
        {{0xECD8}, 0, 0x379, {}},
        {{0x278, 0xECD8}, 1, 0x378, {1, data}},
        {{0x278, 0xECD8}, 1, 0x278, {0, data}}, // a second port keeps its own registers
        {{0x278, 0xECD8}, 1, 0x27A, {0, control}},
        // The chosen port comes first, also over a port at 0x378.
        {{0x378, 0x278}, 1, 0x378, {1, data}},
        {{0x378, 0x278}, 1, 0x37A, {1, control}},
        {{0x378, 0x278}, 1, 0x278, {1, data}},
        // A chosen port without an I/O address is reached through 0x378 alone.
        {{0}, 0, 0x378, {0, data}},
        {{0}, 0, 0x37A, {0, control}},
        {{0}, 0, 0x000, {}},
        {{0}, 0, 0x002, {}},
    };
    for (const route_case& c : cases) {
        // The hex setting stays on for the rest of the message, so the number of ports and the
        // chosen port are printed in hex as well.
        EXPECT_EQ(route_address(c.bases, c.chosen, c.address), c.route)
            << std::hex << "address 0x" << c.address << " among " << c.bases.size()
            << " ports, chosen " << c.chosen;
    }
}

// The result is an index into the list, or -1 for no match. Only the default choice falls back to
// another port; a name or a base that is not listed gives -1, and names are compared with their
// case.
TEST(ChoosePort, ByDefaultNameAndBase) {
    // The port at 0x378 is deliberately not first, so a default choice that just took the first
    // entry would return 0 instead of 1.
    const std::vector<listed_port> machine = {
        {0x278, "parport0"}, {0x378, "parport1"}, {0xECD8, "parport2"}};
    // With no port at 0x378, the default choice must give index 0, and asking for base 0x378 must
    // give -1.
    const std::vector<listed_port> card = {{0xD010, "parport0"}, {0xECD8, "parport1"}};
    using by = parport_choice::by;
    struct choose_case {
        // Rows refer to the lists instead of copying them, so the lists are declared before the
        // table and must outlive it.
        const std::vector<listed_port>& ports;
        parport_choice choice;
        int chosen;
    };
    const std::vector<listed_port> none;
    const choose_case cases[] = {
        {machine, {by::any, "", 0}, 1}, // the one at 0x378 ...
        {card, {by::any, "", 0}, 0},    // ... else the first listed
        {none, {by::any, "", 0}, -1},
        {machine, {by::name, "parport2", 0}, 2},
        {machine, {by::name, "parport3", 0}, -1},
        {machine, {by::name, "Parport2", 0}, -1},
        {machine, {by::base, "", 0xECD8}, 2},
        {machine, {by::base, "", 0x278}, 0},
        {card, {by::base, "", 0x378}, -1},
        {none, {by::name, "parport0", 0}, -1},
    };
    for (const choose_case& c : cases) {
        EXPECT_EQ(choose_port(c.ports, c.choice), c.chosen)
            << c.choice.name << " 0x" << std::hex << c.choice.base;
    }
}

// The expected level is the low four bits with the inverted ones flipped. For example, value 0x0C
// gives 0x0C ^ 0x0B = 0x07, and 0x10 gives 0x0B just as 0 does, because bit 4 is left out.
TEST(ControlLineValue, EveryValueTheSystemWrites) {
    // IEEE 1284 line levels for each register value: bits 0, 1 and 3 are
    // inverted, bit 2 is not, and bit 4 does not reach the register's lines.
    const std::uint8_t LINES[32] = {
        0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E, 0x0D, 0x0C, 0x03, 0x02, 0x01,
        0x00, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E,
        0x0D, 0x0C, 0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04,
    };
    // 32 values cover all combinations of bits 0 to 4, so each line pattern is met once with bit 4
    // clear and once with it set.
    for (int value = 0; value < 32; ++value) {
        auto lines = control_line_value(static_cast<std::uint8_t>(value));
        EXPECT_EQ(lines, LINES[value]) << "value " << value;
        // The library turns line levels back into the register value.
        EXPECT_EQ(lines ^ C1284_INVERTED, value & 0x0F) << "value " << value;
    }
    // The project has its own constant for the inverted bits. It must equal the one of
    // libieee1284, or the levels handed over would be turned back into a different register value.
    EXPECT_EQ(INVERTED_CONTROL_BITS, C1284_INVERTED);
}

// Made-up ports, with what the router asked of them.
struct fake_machine {
    // A base of 0 makes a port that is listed but has no I/O address.
    std::vector<unsigned long> bases; // named parport0, parport1, ...
    // Makes find return -1 with a problem text, which is a different case from a listing that
    // succeeds with no ports.
    bool listing_fails = false;
    std::vector<open_result> open_results; // by port; opened when missing
    // Counts the listings, so that a test can tell one look at the system from a look at each
    // write.
    int finds = 0;
    std::vector<int> opened; // every port the router tried to open, in order
    std::vector<std::string> notes;
    bool as_root = false;

    // The callbacks are static and get this object back through the context pointer, so it must
    // stay alive and in place while the result is in use.
    port_machine machine() { return {this, find, open, note, as_root}; }
    // Fills the caller's span from the front and returns how many entries are valid, or -1 with
    // the reason in problem.
    static int find(void* context, std::span<listed_port> ports, std::string& problem) {
        auto& self = *static_cast<fake_machine*>(context);
        ++self.finds;
        if (self.listing_fails) {
            problem = "libieee1284: a system call failed: Permission denied";
            return -1;
        }
        // The count is limited to the room the caller gave, so extra bases are left out instead of
        // being written past the end of the span.
        std::size_t n = std::min(self.bases.size(), ports.size());
        for (std::size_t i = 0; i < n; ++i) {
            ports[i] = {self.bases[i], "parport" + std::to_string(i)};
        }
        return static_cast<int>(n);
    }
    // The attempt is recorded before its result is looked up, so failed attempts show in opened
    // too. That is how the tests see that a failed port is not tried again.
    static open_result open(void* context, int port, std::string& problem) {
        auto& self = *static_cast<fake_machine*>(context);
        self.opened.push_back(port);
        auto index = static_cast<std::size_t>(port);
        // A short or empty open_results means success for the ports it does not reach, so most
        // tests need not set it.
        open_result result =
            index < self.open_results.size() ? self.open_results[index] : open_result::opened;
        // The text is the same for each kind of failure. Differences between the expected notes
        // therefore come from the result code and as_root, not from this text.
        if (result != open_result::opened) {
            problem = "libieee1284: the port could not be set up for access";
        }
        return result;
    }
    // The line is copied into a string, because a view need not stay valid after the call.
    static void note(void* context, std::string_view line) {
        static_cast<fake_machine*>(context)->notes.emplace_back(line);
    }
};

struct router_test : ::testing::Test {
    fake_machine fake;
    // Keeps its state between the writes of one test. GoogleTest builds a new fixture for each
    // test, so nothing carries over to the next.
    port_router router;

    // Both must be replaced: a fresh fake with the old router would still meet the old port list
    // and remembered notes, and the next case would see no new listing.
    void start_again() {
        fake = fake_machine{};
        router = port_router{};
    }
    // Returns only the route the router decided on; no register is written here. An empty route
    // means that the caller is to drop the write.
    register_route write(std::uint16_t address) {
        return route_write(router, fake.machine(), address);
    }
    // Checks the form of the notes after each test of this fixture: the prefix, and a first
    // newline that is also the last character. After start_again only the notes of the last case
    // are left to check.
    void TearDown() override {
        for (const std::string& note : fake.notes) {
            EXPECT_TRUE(note.starts_with("pulsarion: ")) << note;
            EXPECT_EQ(note.find('\n'), note.size() - 1) << "one line: " << note;
        }
    }
};

// Ports are opened at their first routed write, not when they are listed. The one at 0x3BC is
// listed but not written, so it must be missing from opened.
TEST_F(router_test, LooksOnceAndOpensOnlyThePortsWritten) {
    fake.bases = {0x278, 0x378, 0x3BC};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(write(0x378), (register_route{1, data}));
        EXPECT_EQ(write(0x37A), (register_route{1, control}));
    }
    EXPECT_EQ(fake.opened, (std::vector<int>{1}));
    // Port 0 is opened only now, which puts it after port 1 in the record, and the port list from
    // the first write is used again.
    EXPECT_EQ(write(0x278), (register_route{0, data}));
    EXPECT_EQ(write(0x27A), (register_route{0, control}));
    EXPECT_EQ(fake.finds, 1);
    EXPECT_EQ(fake.opened, (std::vector<int>{1, 0}));
    EXPECT_TRUE(fake.notes.empty());
}

// Six writes to two wrong addresses must leave two notes, in the order in which the addresses were
// first met.
TEST_F(router_test, AnAddressOfNoRegisterIsNotedAtItsFirstWriteOnly) {
    fake.bases = {0x378};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(write(0x300), register_route{});
        EXPECT_EQ(write(0x379), register_route{});
    }
    EXPECT_EQ(fake.notes,
              (std::vector<std::string>{
                  "pulsarion: 0x0300 is not a parallel-port register; writes to it are dropped "
                  "(parallel ports here at 0x0378: data register at the base, control register at "
                  "base + 2).\n",
                  "pulsarion: 0x0379 is not a parallel-port register; writes to it are dropped "
                  "(parallel ports here at 0x0378: data register at the base, control register at "
                  "base + 2).\n"}));
    EXPECT_TRUE(fake.opened.empty()); // a wrong address opens nothing
    // Notes about wrong addresses must not stop a right one from being routed, nor add a further
    // note.
    EXPECT_EQ(write(0x378), (register_route{0, data}));
    EXPECT_EQ(fake.notes.size(), 2u);
}

// The port with base 0 must be left out of the list in the note, since it has no registers to
// name.
TEST_F(router_test, TheNoteNamesEveryPortWithAnAddress) {
    fake.bases = {0x278, 0, 0x3BC};
    // No port is at 0x378, so the default choice is the first one. Even a write to a wrong address
    // makes that choice and announces it, so the address note comes second.
    write(0x300);
    ASSERT_EQ(fake.notes.size(), 2u); // the port used, not at 0x378, then the address
    EXPECT_NE(fake.notes[1].find("(parallel ports here at 0x0278, 0x03bc: "), std::string::npos)
        << fake.notes[1];
}

// An empty list and a failed listing lead to the same single note, except that the failure adds
// its reason in brackets.
TEST_F(router_test, NoPortFoundIsOneNoteForEveryAddress) {
    for (bool listing_fails : {false, true}) {
        SCOPED_TRACE(listing_fails);
        start_again();
        fake.listing_fails = listing_fails;
        // 0x300 is mixed in to show that a wrong address gets no note of its own when there is no
        // port at all.
        for (int address : {0x378, 0x37A, 0x300, 0x378, 0x300}) {
            EXPECT_EQ(write(static_cast<std::uint16_t>(address)), register_route{});
        }
        EXPECT_EQ(fake.finds, 1);
        EXPECT_TRUE(fake.opened.empty());
        std::string why =
            listing_fails ? " (libieee1284: a system call failed: Permission denied)" : "";
        EXPECT_EQ(fake.notes, (std::vector<std::string>{
                                  "pulsarion: no parallel port found" + why +
                                  "; writes to the port are dropped. Load the port drivers "
                                  "(sudo modprobe parport_pc ppdev) and check that /dev/parport0 "
                                  "exists.\n"}));
    }
}

// A failure is remembered for each port, so later writes neither try it again nor note it again.
// The result code picks the wording, and as_root changes the advice for a port that cannot be
// opened.
TEST_F(router_test, APortThatCannotBeUsedIsNotedOnceAndNotTriedAgain) {
    struct failure_case {
        open_result failure;
        bool as_root;
        std::string note;
    };
    const failure_case failures[] = {
        {open_result::cannot_open, false,
         "pulsarion: cannot open the parallel port at 0x0378 (libieee1284: the port could not be "
         "set up for access); writes to the port are dropped. Load the port drivers (sudo "
         "modprobe parport_pc ppdev), then join the lp group (sudo usermod -aG lp $USER, and log "
         "in again) or run as root.\n"},
        // Root is not told to run as root.
        {open_result::cannot_open, true,
         "pulsarion: cannot open the parallel port at 0x0378 (libieee1284: the port could not be "
         "set up for access); writes to the port are dropped. Load the port drivers (sudo "
         "modprobe parport_pc ppdev) and check that /dev/parport0 exists.\n"},
        {open_result::cannot_claim, false,
         "pulsarion: cannot claim the parallel port at 0x0378 (libieee1284: the port could not be "
         "set up for access): another program may be using it; writes to the port are dropped. "
         "Stop that program and start again.\n"},
        // A port that is gone is not said to be in use.
        {open_result::gone, false,
         "pulsarion: cannot claim the parallel port at 0x0378 (libieee1284: the port could not be "
         "set up for access): the port is gone; writes to the port are dropped. Check that the "
         "port (or its adapter) is plugged in and that /dev/parport0 exists, and start again.\n"},
    };
    for (const failure_case& f : failures) {
        open_result failure = f.failure;
        const std::string& note = f.note;
        start_again();
        fake.as_root = f.as_root;
        fake.bases = {0x378, 0x278};
        // Both ports fail alike, so the write to 0x278 below can show that a second failure stays
        // quiet.
        fake.open_results = {failure, failure};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(write(0x378), register_route{});
            EXPECT_EQ(write(0x37A), register_route{});
        }
        EXPECT_EQ(fake.opened, (std::vector<int>{0}));
        EXPECT_EQ(fake.notes, (std::vector<std::string>{note}));
        // A second port that fails adds no second note on the same trouble.
        EXPECT_EQ(write(0x278), register_route{});
        // Port 1 is still tried once, at its own first write, because the failure of port 0 says
        // nothing about it.
        EXPECT_EQ(fake.opened, (std::vector<int>{0, 1}));
        EXPECT_EQ(fake.notes.size(), 1u);
    }
}

// The failure note and the address notes are remembered apart, so one does not silence the other.
// The second write to 0x300 adds nothing.
TEST_F(router_test, AWrongAddressIsStillNotedWhenThePortFails) {
    fake.bases = {0x378};
    fake.open_results = {open_result::cannot_open};
    write(0x378);
    write(0x300);
    write(0x300);
    ASSERT_EQ(fake.notes.size(), 2u);
    EXPECT_TRUE(fake.notes[0].starts_with("pulsarion: cannot open the parallel port at 0x0378"));
    EXPECT_TRUE(fake.notes[1].starts_with("pulsarion: 0x0300 is not a parallel-port register"));
}

TEST_F(router_test, AddressesBeyondTheTableAreStillRoutedRight) {
    fake.bases = {0x378};
    // Each address is written twice, and the last two do not fit in the table. The loop has to end
    // before 0x378, a real register here, so MAX_ADDRESSES + 2 may be at most 0x78, or 120; a
    // larger table needs another start address.
    for (std::uint16_t address = 0x300; address < 0x300 + MAX_ADDRESSES + 2; ++address) {
        EXPECT_EQ(write(address), register_route{});
        EXPECT_EQ(write(address), register_route{});
    }
    EXPECT_EQ(fake.notes.size(), MAX_ADDRESSES); // one each, while they can be remembered
    // These addresses are first met when the table is already full, so they must be routed without
    // being remembered, and the port must still be opened just once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(write(0x378), (register_route{0, data}));
        EXPECT_EQ(write(0x37A), (register_route{0, control}));
    }
    EXPECT_EQ(fake.opened, (std::vector<int>{0}));
    EXPECT_EQ(fake.notes.size(), MAX_ADDRESSES);
}

// The fixed addresses and the card's own lead to the same port, so it is opened once for all four.
// The note on a wrong address also gains an ending that says which port the fixed addresses name.
TEST_F(router_test, ACardAwayFrom0x378IsNamedOnceAndTakesTheFixedAddresses) {
    fake.bases = {0xECD8};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(write(0x378), (register_route{0, data}));
        EXPECT_EQ(write(0x37A), (register_route{0, control}));
        EXPECT_EQ(write(0xECD8), (register_route{0, data}));
        EXPECT_EQ(write(0xECDA), (register_route{0, control}));
    }
    EXPECT_EQ(write(0x300), register_route{});
    EXPECT_EQ(fake.opened, (std::vector<int>{0}));
    EXPECT_EQ(fake.notes,
              (std::vector<std::string>{
                  "pulsarion: the LEDs are on the parallel port parport0 at 0xecd8: 0x0378 and "
                  "0x037a name its data and control registers.\n",
                  "pulsarion: 0x0300 is not a parallel-port register; writes to it are dropped "
                  "(parallel ports here at 0xecd8: data register at the base, control register at "
                  "base + 2; 0x0378 and 0x037a name those of parport0).\n"}));
}

// What counts for the note is where the chosen port is, not how it was chosen: parport1 is at
// 0x378 and stays unmentioned even when asked for by name.
TEST_F(router_test, TheWantedPortIsUsedAndOnlyItsChoiceAwayFrom0x378IsNoted) {
    using by = parport_choice::by;
    struct wanted_case {
        by how;
        const char* name;
        unsigned long base;
        int port;
        const char* note; // nullptr for none
    };
    const wanted_case cases[] = {
        {by::any, "", 0, 1, nullptr},
        {by::name, "parport1", 0, 1, nullptr},
        {by::base, "", 0x378, 1, nullptr},
        {by::name, "parport0", 0, 0,
         "pulsarion: the LEDs are on the parallel port parport0 at 0x0278: 0x0378 and 0x037a "
         "name its data and control registers.\n"},
        {by::base, "", 0xECD8, 2,
         "pulsarion: the LEDs are on the parallel port parport2 at 0xecd8: 0x0378 and 0x037a "
         "name its data and control registers.\n"},
    };
    for (const wanted_case& c : cases) {
        SCOPED_TRACE(c.port);
        start_again();
        fake.bases = {0x278, 0x378, 0xECD8};
        // The wish has to be set before the first write, because that is when the router lists the
        // ports and chooses, and it does so once.
        router.wanted.how = c.how;
        router.wanted.name = c.name;
        router.wanted.base = c.base;
        EXPECT_EQ(write(0x378), (register_route{c.port, data}));
        EXPECT_EQ(write(0x37A), (register_route{c.port, control}));
        EXPECT_EQ(fake.opened, (std::vector<int>{c.port}));
        EXPECT_EQ(fake.notes, c.note != nullptr ? std::vector<std::string>{c.note}
                                                : std::vector<std::string>{});
    }
}

// A wanted port that is missing must not be replaced by another, although here one is present at
// 0x378. Each write is dropped and no port is opened.
TEST_F(router_test, AWantedPortThatIsNotThereIsOneNoteAndNoWrite) {
    using by = parport_choice::by;
    struct missing_case {
        by how;
        const char* name;
        unsigned long base;
        std::string what;
    };
    const missing_case cases[] = {
        {by::name, "parport7", 0, "named parport7"},
        {by::base, "", 0xD010, "at 0xd010"},
    };
    for (const missing_case& c : cases) {
        const std::string& what = c.what;
        start_again();
        // Unlike the note on wrong addresses, this one also lists the port without an I/O address,
        // since it can still be chosen by name.
        fake.bases = {0x378, 0};
        router.wanted.how = c.how;
        router.wanted.name = c.name;
        router.wanted.base = c.base;
        for (int address : {0x378, 0x37A, 0x300, 0x378, 0x300}) {
            EXPECT_EQ(write(static_cast<std::uint16_t>(address)), register_route{});
        }
        EXPECT_TRUE(fake.opened.empty());
        EXPECT_EQ(fake.notes,
                  (std::vector<std::string>{
                      "pulsarion: no parallel port " + what +
                      " here (the ports here: parport0 at 0x0378, parport1 (no I/O address)); "
                      "writes to the port are dropped. Choose one of them with --device "
                      "parport:NAME or --device parport:0xBASE.\n"}));
    }
}

} // namespace
