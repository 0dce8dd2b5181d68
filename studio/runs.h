// The studio's runs of the other programs: the player on the device, followed
// through its --events, and the simulator rendering a session's sound. Each is
// started with an argument vector, never through a shell.
#pragma once

#include "studio.h"

#include <atomic>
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
    std::string library;   // the library's documented sessions
    std::string editor;    // the system's CodeMirror (Debian's libjs-codemirror)
    std::string scratch;   // a private directory for this studio's own files
};
// Also removes the scratch directories of this user's studios that are gone
// (each studio holds a lock on its own for as long as it lives), and makes
// this one's.
places find_places();

// 128 random bits from the kernel, as 32 hexadecimal digits.
std::string random_token();

// The monotonic clock in microseconds, the clock the player stamps its events with.
std::uint64_t clock_us();

// What the page follows of the run, at a moment: its state (idle, running,
// finished, stopped, failed, device-failed), its step and run, the player's
// notes on standard error as they came, what went wrong.
json run_snapshot();

// Starts the player on the session text (a good one, answer its check), from
// a file of its own, on device when given (sim: a rehearsal, the real engine
// and timing writing nowhere). The player holds a lifeline whose
// other end only the studio holds: whatever ends the studio ends the run,
// dark. A note of the player that its device failed ends the run too
// (device-failed). Gives what is wrong, or nothing when it runs.
std::optional<std::string> start_run(const places& where, const std::string& text,
                                     const json& answer, const std::optional<std::string>& device);

// The check of the session that runs (or ran last), and which run that is:
// {"run_id", "answer"}.
json running_answer();

// Ends the run, if any, with SIGTERM, and waits for the player to be gone.
void stop_run();

// A page follows the run now; a run that no page has followed for
// PAGE_PATIENCE is stopped by watch_runs.
void page_follows();
constexpr auto PAGE_PATIENCE = std::chrono::seconds(10);
void watch_runs(); // on a thread of its own, until end_runs

// The studio ends: the run, if any, is stopped, and watch_runs returns.
void end_runs();

// Wakes those that wait for a change, to look at what else they wait for.
void wake_followers();

// Waits up to patience for the run's state to change from seen (a snapshot's
// "sequence"); gives the new sequence.
std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds patience);

// The simulator's rendering of a stretch of the session text's sound,
// binaural: length_ms of it from from_ms on (less where the session ends
// sooner), as a WAV file, from files of its own; empty with what is wrong in
// problem when it failed or was cancelled (the simulator is then ended).
std::string render_sound(const places& where, const std::string& text, std::uint64_t from_ms,
                         std::uint64_t length_ms, const std::atomic<bool>& cancelled,
                         std::string& problem);

// The whole sound of a session (a good one, real_ms long) rendered by the
// simulator into a file of the studio's own, FLAC or WAV by format ("flac",
// "wav"), one export at a time, followed as it goes. Gives what is wrong, or
// nothing when it renders.
std::optional<std::string> start_export(const places& where, const std::string& text,
                                        const std::string& format, std::uint64_t real_ms);
// The export now: {"export_id", "state" (idle, rendering, done, failed,
// cancelled), "format", "rendered_ms", "real_ms", "bytes", "problem"}.
json export_snapshot();
// Ends the export that renders, if any, and waits for its simulator.
void cancel_export();
// The file of the finished export export_id, and its format; empty when there is none.
std::string export_file(std::uint64_t export_id, std::string& format);

// From now on SIGINT, SIGTERM and SIGHUP stop the run, on a thread of their
// own, and then call done: the studio never leaves a player behind it. Called
// before any other thread starts, so that every thread leaves them to it.
void stop_on_signals(std::function<void()> done);

// Opens url (with its key) in the desktop's browser, when there is a desktop:
// xdg-open is given a private file (0600, in the user's runtime directory,
// else the scratch directory) that sends the browser on to url, so that the
// key is in no command line. Gives that file's path, or empty.
std::string open_in_browser(const std::string& url, const places& where);

} // namespace studio
