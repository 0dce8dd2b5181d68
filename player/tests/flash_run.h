// For the player's tests: one call of a player operation, or a whole run of
// the player, on the simulated platform, and what it did.
#pragma once

#include "menu.h"
#include "programs.h"
#include "report.h"
#include "sim_platform.h"
#include "slip.h"
#include "strobe.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct flash_run {
    int result = -1;
    std::string console;
    std::vector<sim::port_record> writes;
    std::uint64_t end_us = 0;
};

// One eye's lit stretches, as [from, to) in microseconds, read from its
// register's plain writes (a device's level writes left out).
struct stretch {
    std::uint64_t from;
    std::uint64_t to;
    bool operator==(const stretch&) const = default;
};

[[maybe_unused]] inline std::ostream& operator<<(std::ostream& out, const stretch& s) {
    return out << "[" << s.from << ", " << s.to << ")";
}

inline std::vector<stretch> lit_stretches(const std::vector<sim::port_record>& writes,
                                          const light_channel& eye) {
    std::vector<stretch> out;
    bool lit = false;
    std::uint64_t since = 0;
    for (const sim::port_record& w : writes) {
        if (w.port != static_cast<std::uint16_t>(eye.port) || w.steps != 0) {
            continue;
        }
        const bool now = (w.value & eye.mask) != 0;
        if (now && !lit) {
            since = w.at_us;
        } else if (!now && lit) {
            out.push_back({since, w.at_us});
        }
        lit = now;
    }
    return out;
}

// Runs body (returning an operation's result) with pair as the player's pair,
// keys pressed at their virtual times and the program held up by stalls.
template <class Body>
flash_run simulate(Body body, std::vector<sim::key_press> keys = {},
                   channel_pair pair = DEFAULT_PAIR, std::vector<sim::stall> stalls = {}) {
    std::ostringstream console;
    sim::setup config{nullptr, &console, nullptr, std::move(keys)};
    config.stalls = std::move(stalls);
    sim::start(std::move(config));
    player::pair = pair;
    flash_run run;
    run.result = body();
    run.console = console.str();
    run.writes = sim::writes();
    run.end_us = sim::now_us();
    return run;
}

// Whole runs of the player from its start, each in a fresh working directory
// (no zor.cfg unless the test writes one).
struct player_dialogue : ::testing::Test {
    test_files::scratch_directory dir;
    sim::run_result run(const std::string& input, std::vector<sim::key_press> keys = {}) {
        player::pair = DEFAULT_PAIR;
        return sim::run(player::player_main, input, std::move(keys));
    }
};
