/*
 * Turns the end of a descriptor into a signal: a detached thread sleeps in poll until the other
 * end is gone, then signals the thread that asked for the watch.
 */
#include "lifeline.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits for the end of fd; what is written to it means nothing and is read away.
void wait_for_end(int fd) {
    for (;;) {
        pollfd watched{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&watched, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Tested before the read, so a hang-up ends the wait even with unread data left.
        if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
            return;
        }
        char ignored[256];
        const ssize_t got = read(fd, ignored, sizeof ignored);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

} // namespace

bool watch_lifeline(int fd, int signal_number, std::string& problem) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        problem = "--lifeline takes an open descriptor, not " + std::to_string(fd) +
                  (fd < 0 ? std::string() : std::string(" (") + std::strerror(errno) + ")");
        return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC); // not handed on to what this program starts
    // Taken here because inside the new thread pthread_self would name the watcher.
    const pthread_t target = pthread_self();
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    // A new thread inherits its creator's mask, so everything is blocked before it starts and the
    // caller's own mask is put back after.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread([fd, signal_number, target] {
        wait_for_end(fd);
        pthread_kill(target, signal_number);
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}
