/*
 * Keeps process-wide tables of PIDs and paths for a signal handler to kill and remove before the
 * signal ends the process. Ordinary code claims and frees slots; the handler only reads them,
 * through atomics, so it takes no lock. Entries have an effect only once guard_children has
 * installed that handler.
 */
#include "children.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixed tables the signal handler reads without allocating.
constexpr int MOST_CHILDREN = 256;
constexpr int MOST_PATHS = 16;
constexpr std::size_t PATH_BYTES = 512;

std::atomic<pid_t> children[MOST_CHILDREN];
char paths[MOST_PATHS][PATH_BYTES];
std::atomic<bool> path_used[MOST_PATHS];

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction before[std::size(ENDING_SIGNALS)]; // what handled them before

void end_everything(int signal) {
    for (std::atomic<pid_t>& child : children) {
        const pid_t pid = child.load();
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    // Files first, then the directories they were in (named before them).
    for (int i = MOST_PATHS - 1; i >= 0; --i) {
        if (path_used[i].load()) {
            // unlink fails on a directory, and rmdir then takes it if it is empty.
            if (unlink(paths[i]) != 0) {
                rmdir(paths[i]);
            }
        }
    }
    // Then what handled the signal before (the terminal puts itself back),
    // else the signal's own end.
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        // A handler set with SA_SIGINFO takes three arguments, so it can't be called through
        // sa_handler.
        if (ENDING_SIGNALS[i] == signal && before[i].sa_handler != SIG_DFL &&
            before[i].sa_handler != SIG_IGN && (before[i].sa_flags & SA_SIGINFO) == 0) {
            before[i].sa_handler(signal);
        }
    }
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and takes its
    // default action on return.
    raise(signal);
}

} // namespace

void guard_children() {
    struct sigaction action {};
    action.sa_handler = end_everything;
    sigemptyset(&action.sa_mask);
    for (int signal : ENDING_SIGNALS) {
        // Blocks all four during the handler, so a second ending signal can't interrupt the
        // cleanup.
        sigaddset(&action.sa_mask, signal);
    }
    for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        sigaction(ENDING_SIGNALS[i], &action, &before[i]);
    }
}

void unguard_children() {
    for (int signal : ENDING_SIGNALS) {
        std::signal(signal, SIG_DFL);
    }
    for (std::atomic<pid_t>& child : children) {
        child.store(0);
    }
    for (std::atomic<bool>& used : path_used) {
        used.store(false);
    }
}

void child_started(pid_t pid) {
    for (std::atomic<pid_t>& child : children) {
        // Set anew for each slot, as a failed exchange overwrites it with the PID found there.
        pid_t free = 0;
        if (child.compare_exchange_strong(free, pid)) {
            return;
        }
    }
}

void child_gone(pid_t pid) {
    for (std::atomic<pid_t>& child : children) {
        pid_t was = pid;
        if (child.compare_exchange_strong(was, 0)) {
            return;
        }
    }
}

void end_child(pid_t pid) {
    kill(pid, SIGKILL);
    // Only an interrupted wait is repeated; another error, such as no such child, ends the loop.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_gone(pid);
}

void scratch_path(const std::string& path) {
    // The terminating null needs a byte too: 511 characters fit, 512 are not recorded.
    if (path.size() >= PATH_BYTES) {
        return;
    }
    for (int i = 0; i < MOST_PATHS; ++i) {
        if (!path_used[i].load()) {
            std::memcpy(paths[i], path.c_str(), path.size() + 1);
            // Set after the copy, so that the handler never reads a half-written path.
            path_used[i].store(true);
            return;
        }
    }
}

void scratch_gone(const std::string& path) {
    for (int i = 0; i < MOST_PATHS; ++i) {
        if (path_used[i].load() && path == paths[i]) {
            path_used[i].store(false);
            return;
        }
    }
}
