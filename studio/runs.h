// The studio's runs of the other programs: the player on the device, followed
// through its --events, and the simulator rendering a session's sound. Each is
// started with an argument vector, never through a shell.
#pragma once

#include "studio.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace studio {

// Where the studio finds what it runs and serves: beside its own program
// (the build tree's bin/, or the install's bin/) and in the share/pulsarion
// directory above it.
struct places {
    std::string player;    // the player program
    std::string simulator; // pulsarion-sim
    std::string page;      // the page's files
    std::string built_in;  // the built-in programs' session files
    std::string scratch;   // a private directory for this studio's own files
};
places find_places();

// 128 random bits from the kernel, as 32 hexadecimal digits.
std::string random_token();

// The monotonic clock in microseconds, the clock the player stamps its events with.
std::uint64_t clock_us();

// What the page follows of the run, at a moment.
json run_snapshot();

// Starts the player on the session in path (a good one), on device when
// given. Gives what is wrong, or nothing when it runs.
std::optional<std::string> start_run(const places& where, const std::string& path,
                                     const std::optional<std::string>& device);

// Ends the run, if any, with SIGTERM, and waits for the player to be gone.
void stop_run();

// A page follows the run now; a run that no page has followed for
// PAGE_PATIENCE is stopped by watch_runs.
void page_follows();
constexpr auto PAGE_PATIENCE = std::chrono::seconds(10);
void watch_runs(); // on a thread of its own, until end_runs

// The studio ends: the run, if any, is stopped, and watch_runs returns.
void end_runs();

// Waits up to patience for the run's state to change from seen (a snapshot's
// "sequence"); gives the new sequence.
std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds patience);

// The simulator's rendering of the session in path, binaural, up to until_ms
// of the session (Esc pressed then, steps times, ends it wherever it is);
// empty with what is wrong in problem when it failed.
std::string render_sound(const places& where, const std::string& path, std::uint64_t until_ms,
                         std::size_t steps, std::string& problem);

// From now on SIGINT, SIGTERM and SIGHUP stop the run, on a thread of their
// own, and then call done: the studio never leaves a player behind it. Called
// before any other thread starts, so that every thread leaves them to it.
void stop_on_signals(std::function<void()> done);

// Opens url in the desktop's browser (xdg-open), when there is a desktop.
void open_in_browser(const std::string& url);

} // namespace studio
