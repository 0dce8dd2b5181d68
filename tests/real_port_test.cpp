// The real programs, linked with libieee1284: on this machine as it is, and
// with a stand-in library that makes up ports and logs every call.
#include "real_run.h"
#include "test_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ieee1284.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace real_run;

// True when some parallel port of this machine can be opened: then the
// programs drive it, and the no-port path cannot be seen here.
bool machine_has_port() {
    parport_list list{};
    if (ieee1284_find_ports(&list, 0) != E1284_OK) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < list.portc && !found; ++i) {
        int capabilities = 0;
        if (ieee1284_open(list.portv[i], 0, &capabilities) == E1284_OK) {
            ieee1284_close(list.portv[i]);
            found = true;
        }
    }
    ieee1284_free_ports(&list);
    return found;
}

// LightsOn, then quit; the configurator: three pages, the first probe's wire
// at pin 9, a page, the second probe's at pin 8.
const program_run PLAYER{"player", "1\n\nq\n"};
const program_run CONFIGURATOR{"configurator", "\n\n\ny\n\n\ny\n"};

const char* const ZOR_WITH_WRONG_ADDRESS = "; DO NOT EDIT\n; made by hand\n768\n1\n888\n2\n";

struct real_port : program_fixture {};

// ---- This machine as it is -------------------------------------------------

struct without_port : real_port {
    void SetUp() override {
        real_port::SetUp();
        if (machine_has_port()) {
            GTEST_SKIP() << "this machine has a parallel port that can be opened";
        }
    }
    void expect_dialogue_unchanged_and_one_note(const program_run& run) {
        run_output got = real(run);
        EXPECT_EQ(got.status, 0);
        std::vector<std::string> notes = lines_of(got.err);
        ASSERT_EQ(notes.size(), 1u) << got.err;
        EXPECT_TRUE(notes[0].starts_with("pulsarion: ")) << notes[0];
        EXPECT_TRUE(notes[0].ends_with("\n")) << notes[0];
        EXPECT_NE(notes[0].find("sudo modprobe parport_pc ppdev"), std::string::npos) << notes[0];
        run_output expected = simulated(run);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_FALSE(got.out.empty());
    }
};

TEST_F(without_port, PlayerRunsItsDialogueWithOneNote) {
    expect_dialogue_unchanged_and_one_note(PLAYER);
}

TEST_F(without_port, ConfiguratorRunsItsDialogueWithOneNote) {
    ASSERT_TRUE(has_program("configurator")) << "the configurator is not built in " << BIN;
    expect_dialogue_unchanged_and_one_note(CONFIGURATOR);
    // Both wrote the same zor.cfg.
    EXPECT_EQ(test_files::read_file(scratch.path() / "real" / "zor.cfg"),
              test_files::read_file(scratch.path() / "sim" / "zor.cfg"));
}

TEST_F(without_port, AWrongAddressInZorCfgIsNotedOnce) {
    const program_run twice{"player", "1\n\n1\n\nq\n"}; // LightsOn twice: 4 writes to 0x300
    run_output got = real(twice, ZOR_WITH_WRONG_ADDRESS);
    EXPECT_EQ(got.status, 0);
    std::vector<std::string> notes = lines_of(got.err);
    ASSERT_EQ(notes.size(), 2u) << got.err; // the port, then the address
    EXPECT_TRUE(notes[1].starts_with("pulsarion: 0x0300 is not a parallel-port register; writes "
                                     "to it are dropped ("))
        << notes[1];
    EXPECT_EQ(got.out, simulated(twice, ZOR_WITH_WRONG_ADDRESS).out);
}

// ---- A stand-in libieee1284 ------------------------------------------------

struct with_fake_library : real_port {
    fs::path log() const { return scratch.path() / "calls.log"; }
    run_output real_with(const program_run& run, const std::string& ports, const char* fail,
                         const char* config = nullptr, const std::vector<std::string>& args = {}) {
        std::vector<std::string> env{std::string("LD_PRELOAD=") + FAKE_IEEE1284,
                                     "FAKE_IEEE1284_LOG=" + log().string(),
                                     "FAKE_IEEE1284_PORTS=" + ports};
        if (fail != nullptr) {
            env.push_back(std::string("FAKE_IEEE1284_FAIL=") + fail);
        }
        return real(run, config, env, args);
    }
    std::vector<std::string> calls() const { return lines_of(test_files::read_file(log())); }

    // The real run against the simulated one: the same dialogue, and the
    // simulator's writes as library calls.
    void expect_writes_as_calls(const program_run& run, const std::string& ports,
                                const std::vector<unsigned>& bases, const char* config,
                                const std::string& notes, const std::vector<std::string>& args = {},
                                int chosen = -1) {
        fs::remove(log());
        run_output got = real_with(run, ports, nullptr, config, args);
        std::vector<std::string> sim_args = args;
        sim_args.insert(sim_args.end(), {"--trace", "../trace.txt"});
        run_output expected = simulated(run, config, sim_args);
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, notes);
        std::vector<oracle::port_write> writes = read_trace(scratch.path() / "trace.txt");
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(calls(), oracle::parallel_port_calls(writes, {bases, chosen}));
    }
};

TEST_F(with_fake_library, PlayerWritesBothRegistersOfOnePort) {
    expect_writes_as_calls(PLAYER, "0x378", {0x378}, nullptr, "");
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "find\n", "open 0x0378\n", "claim 0x0378\n", "data 0x0378 0x00\n",
                           "control 0x0378 0x0b\n", "data 0x0378 0xff\n", "data 0x0378 0x00\n",
                           "data 0x0378 0x00\n", "release 0x0378\n", "close 0x0378\n", "free\n"}));
}

TEST_F(with_fake_library, PlayerOnTheControlRegisterAndOnASecondPort) {
    // Left eye on control bit 3, right eye on the data register of the port at 0x278.
    const char* config = "; DO NOT EDIT\n; by hand\n890\n8\n632\n1\n";
    expect_writes_as_calls({"player", "1\n\n1\n\nq\n"}, "0x278,0x378,0x3bc", {0x278, 0x378, 0x3bc},
                           config, "");
}

TEST_F(with_fake_library, AWrongAddressNeverReachesTheLibrary) {
    expect_writes_as_calls({"player", "1\n\n1\n\nq\n"}, "0x278,0x378,0x3bc", {0x278, 0x378, 0x3bc},
                           ZOR_WITH_WRONG_ADDRESS,
                           "pulsarion: 0x0300 is not a parallel-port register; writes to it are "
                           "dropped (parallel ports here at 0x0278, 0x0378, 0x03bc: data register "
                           "at the base, control register at base + 2).\n");
    for (const std::string& call : calls()) {
        EXPECT_EQ(call.find("0x0300"), std::string::npos) << call;
    }
}

TEST_F(with_fake_library, ConfiguratorWritesTheControlRegisterUninverted) {
    ASSERT_TRUE(has_program("configurator")) << "the configurator is not built in " << BIN;
    expect_writes_as_calls(CONFIGURATOR, "0x378", {0x378}, nullptr, "");
    // Everything on: 0x1F in the register, of which bits 0 to 3 reach the lines.
    std::vector<std::string> got = calls();
    EXPECT_NE(std::find(got.begin(), got.end(), "control 0x0378 0x04\n"), got.end());
}

TEST_F(with_fake_library, NoUsablePortIsOneNoteAndNoWrite) {
    struct failure_case {
        const char* ports;
        const char* fail;
        std::vector<std::string> calls;
        std::string note;
    };
    const failure_case cases[] = {
        {"",
         nullptr,
         {"find\n", "free\n"},
         "pulsarion: no parallel port found; writes to the port are dropped. Load the port "
         "drivers (sudo modprobe parport_pc ppdev) and check that /dev/parport0 exists.\n"},
        {"0x378",
         "find",
         {"find\n"},
         "pulsarion: no parallel port found (libieee1284: a system call failed: Permission "
         "denied); writes to the port are dropped. Load the port drivers (sudo modprobe "
         "parport_pc ppdev) and check that /dev/parport0 exists.\n"},
        {"0x378",
         "open",
         {"find\n", "open 0x0378\n", "free\n"},
         "pulsarion: cannot open the parallel port at 0x0378 (libieee1284: the port could not be "
         "set up for access: Permission denied); writes to the port are dropped. Load the port "
         "drivers (sudo modprobe parport_pc ppdev)" +
             std::string(geteuid() == 0 ? " and check that /dev/parport0 exists.\n"
                                        : ", then join the lp group (sudo usermod -aG lp $USER, "
                                          "and log in again) or run as root.\n")},
        {"0x378",
         "claim",
         {"find\n", "open 0x0378\n", "claim 0x0378\n", "close 0x0378\n", "free\n"},
         "pulsarion: cannot claim the parallel port at 0x0378 (libieee1284: a system call failed: "
         "Device or resource busy): another program may be using it; writes to the port are "
         "dropped. Stop that program and start again.\n"},
        {"0x378",
         "claim-gone",
         {"find\n", "open 0x0378\n", "claim 0x0378\n", "close 0x0378\n", "free\n"},
         "pulsarion: cannot claim the parallel port at 0x0378 (libieee1284: a system call failed: "
         "No such device): the port is gone; writes to the port are dropped. Check that the port "
         "(or its adapter) is plugged in and that /dev/parport0 exists, and start again.\n"},
    };
    run_output expected = simulated(PLAYER);
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.fail != nullptr ? c.fail : "no ports");
        fs::remove(log());
        run_output got = real_with(PLAYER, c.ports, c.fail);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, c.note);
        EXPECT_EQ(calls(), c.calls);
    }
}

// ---- A PCIe card, far from 0x378 --------------------------------------------

const char* const CARD_NOTE = "pulsarion: the LEDs are on the parallel port parport0 at 0xecd8: "
                              "0x0378 and 0x037a name its data and control registers.\n";

TEST_F(with_fake_library, ThePlayerReachesACardThroughTheFixedAddresses) {
    expect_writes_as_calls(PLAYER, "0xecd8", {0xecd8}, nullptr, CARD_NOTE);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "find\n", "open 0xecd8\n", "claim 0xecd8\n", "data 0xecd8 0x00\n",
                           "control 0xecd8 0x0b\n", "data 0xecd8 0xff\n", "data 0xecd8 0x00\n",
                           "data 0xecd8 0x00\n", "release 0xecd8\n", "close 0xecd8\n", "free\n"}));
}

TEST_F(with_fake_library, AZorCfgForTheCardsOwnBaseReachesItToo) {
    // Left eye on control bit 2 at 0xecda, right eye on data bit 0 at 0xecd8.
    const char* config = "; DO NOT EDIT\n; by hand\n60634\n4\n60632\n1\n";
    expect_writes_as_calls({"player", "1\n\n1\n\nq\n"}, "0xecd8", {0xecd8}, config, CARD_NOTE);
    std::vector<std::string> got = calls();
    EXPECT_NE(std::find(got.begin(), got.end(), "control 0xecd8 0x0f\n"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "data 0xecd8 0x01\n"), got.end());
}

TEST_F(with_fake_library, TheConfiguratorsProbeFindsTheLedsOnACard) {
    if (!has_program("configurator")) {
        GTEST_SKIP() << "the configurator is not built";
    }
    // Three pages; the first wire at pin 3 (data bit 1), a page, the second at
    // pin 2 (data bit 0).
    const std::string input =
        "\n\n\n" + std::string(6, '\n') + "y\n\n" + std::string(7, '\n') + "y\n";
    expect_writes_as_calls({"configurator", input.c_str()}, "0xecd8", {0xecd8}, nullptr, CARD_NOTE);
    // The file names 0x378, as on any device.
    EXPECT_EQ(test_files::read_file(scratch.path() / "real" / "zor.cfg"),
              test_files::read_file(scratch.path() / "sim" / "zor.cfg"));
    EXPECT_NE(test_files::read_file(scratch.path() / "real" / "zor.cfg").find("\n888\n2\n888\n1\n"),
              std::string::npos);
    // The probe's steps reach the card: bit 1 off, then bit 0 off.
    std::vector<std::string> got = calls();
    auto off1 = std::find(got.begin(), got.end(), "data 0xecd8 0x01\n");
    EXPECT_NE(off1, got.end());
    EXPECT_NE(std::find(off1, got.end(), "data 0xecd8 0x00\n"), got.end());
}

TEST_F(with_fake_library, ThePortTheDeviceNames) {
    struct named_case {
        const char* device;
        int chosen;
        const char* note;
    };
    const named_case cases[] = {
        {"parport", 0, ""},
        {"parport:parport0", 0, ""},
        {"parport:parport1", 1,
         "pulsarion: the LEDs are on the parallel port parport1 at 0xecd8: 0x0378 and 0x037a "
         "name its data and control registers.\n"},
        {"parport:0xecd8", 1,
         "pulsarion: the LEDs are on the parallel port parport1 at 0xecd8: 0x0378 and 0x037a "
         "name its data and control registers.\n"},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.device);
        expect_writes_as_calls(PLAYER, "0x378,0xecd8", {0x378, 0xecd8}, nullptr, c.note,
                               {"--device", c.device}, c.chosen);
    }
}

TEST_F(with_fake_library, AWantedPortThatIsNotThereIsOneNoteAndNoWrite) {
    run_output expected = simulated(PLAYER);
    for (const char* device : {"parport:parport2", "parport:0xd010"}) {
        SCOPED_TRACE(device);
        fs::remove(log());
        run_output got = real_with(PLAYER, "0x378,0xecd8", nullptr, nullptr, {"--device", device});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, expected.out);
        std::string wanted =
            std::string(device) == "parport:parport2" ? "named parport2" : "at 0xd010";
        EXPECT_EQ(got.err, "pulsarion: no parallel port " + wanted +
                               " here (the ports here: parport0 at 0x0378, parport1 at 0xecd8); "
                               "writes to the port are dropped. Choose one of them with --device "
                               "parport:NAME or --device parport:0xBASE.\n");
        EXPECT_EQ(calls(), (std::vector<std::string>{"find\n", "free\n"}));
    }
}

// No device: the real engine, in real time, with nothing written anywhere: the
// library is never called, and the run lasts its time.
TEST_F(with_fake_library, NoDeviceRehearsesInRealTimeWritingNowhere) {
    const fs::path session = scratch.path() / "short.session";
    test_files::write_file(session, "timing exact\nstrobe 40 1.5 S\n");
    const program_run run{"player", ""};
    const std::vector<std::string> args{"--session", session.string(), "--countdown",
                                        "0",         "--device",       "sim"};
    fs::remove(log());
    const auto began = std::chrono::steady_clock::now();
    run_output got = real_with(run, "0x378", nullptr, nullptr, args);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(calls().empty()) << test_files::read_file(log());
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    run_output expected = simulated(run, nullptr, args);
    EXPECT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(got.out, expected.out);
}

// ---- Piped input -----------------------------------------------------------

// Input that is not a terminal is lines only, on both platforms: nothing in
// it is taken for a key, so a script runs the same in the simulator.
TEST_F(real_port, PipedLinesRunAsInTheSimulator) {
    const program_run runs[] = {
        // Lines after strobe runs are the next menu choices, not keys.
        {"player", "2\n20\n1\nS\n2\n20\n1\nA\n1\n\nq\n"},
        // An Esc and an arrow on a line of their own are bad menu choices.
        {"player", "2\n10\n1\ns\n\x1b\n\x1b[A\nq\n"},
        // Input that ends during a run: the run goes on to its end.
        {"player", "2\n20\n1\na\n"},
    };
    for (const program_run& run : runs) {
        SCOPED_TRACE(run.input);
        run_output expected = simulated(run);
        run_output got = real(run);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_NE(got.out.find("Hz brain pulse"), std::string::npos);
    }
}

// ---- Real-time scheduling for a user without the right to it ---------------

const std::string REALTIME_NOTE =
    "pulsarion: no real-time scheduling (no rtprio limit for this user, none granted by "
    "RealtimeKit); while other programs keep the processor busy, a flash can come a few "
    "milliseconds late.\n";

// The stand-in RealtimeKit on a private bus of its own (in a directory anyone
// may reach), for the player run as nobody to find in place of the system bus.
struct private_bus {
    fs::path dir;
    std::unique_ptr<runner::process> rtkit;

    explicit private_bus(bool refuse) {
        std::string pattern = (fs::temp_directory_path() / "pulsarion-bus.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir = pattern;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        std::vector<std::string> argv = {BIN + "/fake-rtkit", dir.string()};
        if (refuse) {
            argv.push_back("--refuse");
        }
        rtkit = std::make_unique<runner::process>(
            runner::command{.argv = argv, .patience = std::chrono::minutes(5)});
        if (!rtkit->wait_for("ready " + address() + "\n")) {
            rtkit.reset();
        }
    }
    ~private_bus() {
        if (rtkit) {
            rtkit->send(SIGTERM); // it ends its bus
            rtkit->finish();
        }
        if (!dir.empty()) {
            fs::remove_all(dir);
        }
    }
    bool up() const { return rtkit != nullptr; }
    std::string address() const { return "unix:path=" + (dir / "bus").string(); }
    fs::path log() const { return dir / "rtkit.log"; }
    std::vector<std::string> calls() const {
        return fs::exists(log()) ? lines_of(test_files::read_file(log()))
                                 : std::vector<std::string>{};
    }
};

bool bus_daemon_available() {
    return runner::run({.argv = {"sh", "-c", "command -v dbus-daemon"}}).status == 0;
}

struct realtime : real_port {
    void SetUp() override {
        real_port::SetUp();
        if (geteuid() != 0 || !runner::plain_user_available()) {
            GTEST_SKIP() << "needs root, and the user nobody to run as";
        }
    }
    // The player as nobody, with the bus at address in place of the system's.
    run_output as_nobody(const program_run& run, const std::string& bus_address) {
        const fs::path dir = scratch.path() / "nobody";
        fs::create_directories(dir);
        return runner::run({.argv = {BIN + "/player"},
                            .input = run.input,
                            .dir = dir,
                            .env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address},
                            .unset = {"FAKE_"},
                            .as_plain_user = true});
    }
};

// The notes but the one about the port, which this machine may lack.
std::vector<std::string> notes_but_the_port(const std::string& err) {
    std::vector<std::string> notes;
    for (const std::string& note : lines_of(err)) {
        if (note.find("parallel port") == std::string::npos) {
            notes.push_back(note);
        }
    }
    return notes;
}

const program_run STROBE{"player", "2\n20\n1\nA\nq\n"};

// Without the rights to real-time scheduling, and with no RealtimeKit to ask
// (no bus at all), the player runs all the same and says so once.
TEST_F(realtime, WithoutItThePlayerSaysSoOnceAndRunsTheSame) {
    const run_output as_root = real(STROBE);
    EXPECT_TRUE(notes_but_the_port(as_root.err).empty()) << as_root.err;
    const run_output got =
        as_nobody(STROBE, "unix:path=" + (scratch.path() / "no-bus-here").string());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, simulated(STROBE).out);
    EXPECT_EQ(got.out, as_root.out);
    EXPECT_EQ(notes_but_the_port(got.err), std::vector<std::string>{REALTIME_NOTE}) << got.err;
    // Nothing is said where the player does not flash.
    const run_output help = runner::run({.argv = {BIN + "/player", "--help"},
                                         .env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nowhere"},
                                         .as_plain_user = true});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
}

// The strobe run as nobody with the stand-in RealtimeKit on its bus.
struct realtimekit : realtime {
    std::unique_ptr<private_bus> bus;

    void SetUp() override {
        realtime::SetUp();
        if (!IsSkipped() && !bus_daemon_available()) {
            GTEST_SKIP() << "dbus-daemon is not installed (make deps installs it)";
        }
    }
    // The run, which is the simulator's on the console, whatever the answer.
    run_output asking(bool refuse) {
        bus = std::make_unique<private_bus>(refuse);
        if (!bus->up()) {
            ADD_FAILURE() << "the private bus or the stand-in RealtimeKit did not start";
            return {};
        }
        run_output got = as_nobody(STROBE, bus->address());
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, simulated(STROBE).out);
        return got;
    }
};

// RealtimeKit grants it: asked for the flashing thread at priority 10, with
// the CPU time a real-time thread may run without sleeping first brought
// within its limit; then the player has nothing to say.
TEST_F(realtimekit, GrantsItToAPlainUser) {
    const run_output got = asking(false);
    EXPECT_TRUE(notes_but_the_port(got.err).empty()) << got.err;
    const std::vector<std::string> calls = bus->calls();
    ASSERT_EQ(calls.size(), 1u);
    int pid = 0, priority = 0;
    unsigned long long thread = 0;
    long long soft = 0, hard = 0;
    char granted[16] = {}, policy[16] = {};
    ASSERT_EQ(std::sscanf(calls[0].c_str(),
                          "pid %d thread %llu priority %d rttime %lld %lld %15s policy %15s", &pid,
                          &thread, &priority, &soft, &hard, granted, policy),
              7)
        << calls[0];
    EXPECT_EQ(thread, static_cast<unsigned long long>(pid)); // the main thread flashes
    EXPECT_EQ(priority, 10);
    EXPECT_GT(soft, 0);
    EXPECT_LT(soft, hard); // a warning (SIGXCPU) before the end
    EXPECT_LE(hard, 200'000);
    EXPECT_STREQ(granted, "granted");
    EXPECT_STREQ(policy, "SCHED_RR");
    // Root has the right itself and asks no one.
    const run_output as_root = real(STROBE, nullptr, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus->address()});
    EXPECT_EQ(as_root.out, got.out);
    EXPECT_EQ(bus->calls().size(), 1u);
}

// RealtimeKit refuses: the player says so once, and runs the same.
TEST_F(realtimekit, ARefusalIsSaidOnce) {
    const run_output got = asking(true);
    EXPECT_EQ(notes_but_the_port(got.err), std::vector<std::string>{REALTIME_NOTE}) << got.err;
    const std::vector<std::string> calls = bus->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(" refused"), std::string::npos) << calls[0];
}

TEST_F(real_port, PipedLinesDoNotCancelTheCountdown) {
    // The line after the countdown's time is no key: the session begins.
    const program_run run{"player", "4\n2\nq\n"};
    const std::string marker = "-=: 15.1515Hz brain pulse [1.7143s]  (simultaneously)\n";
    run_output expected = simulated(run);
    ASSERT_NE(expected.out.find(marker), std::string::npos);

    const fs::path dir = scratch.path() / "real";
    fs::create_directories(dir);
    // Read while it runs, until the session's first step shows; then stopped.
    runner::process player({.argv = {BIN + "/player"}, .input = run.input, .dir = dir});
    player.wait_for(marker);
    const std::string got = player.kill().out;
    ASSERT_NE(got.find(marker), std::string::npos) << got;
    EXPECT_EQ(got, expected.out.substr(0, got.size()));
}

} // namespace
