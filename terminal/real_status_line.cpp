// The status line on the real terminal: a thread of its own draws it about
// once a second, so that the flashing thread never waits on the terminal for it.
#include "platform.h"
#include "real_screen.h"
#include "text_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto REDRAW = std::chrono::seconds(1);
constexpr std::string_view CLEAR_LINE = "\r\033[K";

struct status_line {
    std::mutex screen;  // held while either thread writes to the terminal
    bool shown = false; // a status line stands on the screen's last line
    // The same, for a signal's handler, which takes no lock.
    std::atomic<bool> on_screen{false};
    std::mutex stop_lock;
    std::condition_variable stop_asked;
    bool stopping = false;
    std::thread drawer;
};

status_line status;

// The line cut to the terminal's width, so that it never wraps.
std::string fitted(std::string line) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        line.size() >= size.ws_col) {
        line.resize(size.ws_col - 1u);
    }
    return line;
}

void draw(std::string_view line) {
    std::lock_guard<std::mutex> hold(status.screen);
    write_all(STDOUT_FILENO, std::string(CLEAR_LINE).append(line));
    status.shown = true;
    status.on_screen = true;
}

void draw_until_stopped(std::string (*line)()) {
    std::unique_lock<std::mutex> wait(status.stop_lock);
    while (!status.stop_asked.wait_for(wait, REDRAW, [] { return status.stopping; })) {
        wait.unlock();
        draw(fitted(line()));
        wait.lock();
    }
}

} // namespace

std::unique_lock<std::mutex> take_screen(bool may_wait) {
    std::unique_lock<std::mutex> hold(status.screen, std::defer_lock);
    if (may_wait) {
        hold.lock();
    } else if (!hold.try_lock()) {
        return hold;
    }
    if (status.shown) {
        write_all(STDOUT_FILENO, CLEAR_LINE);
        status.shown = false;
        status.on_screen = false;
    }
    return hold;
}

void clear_status_line_in_handler() {
    if (status.on_screen.exchange(false)) {
        // write(2) is safe in a handler; what it cannot write is lost with the program.
        ssize_t ignored = write(STDOUT_FILENO, CLEAR_LINE.data(), CLEAR_LINE.size());
        (void)ignored;
    }
}

bool start_status_line(std::string (*line)()) {
    if (status.drawer.joinable() || !isatty(STDOUT_FILENO)) {
        return false;
    }
    status.stopping = false;
    // The signals are the flashing thread's: their dark writes never cross its own.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    status.drawer = std::thread(draw_until_stopped, line);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

void end_status_line(std::string_view last) {
    if (!status.drawer.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(status.stop_lock);
        status.stopping = true;
    }
    status.stop_asked.notify_one();
    status.drawer.join();
    std::unique_lock<std::mutex> screen = take_screen(true);
    write_all(STDOUT_FILENO, std::string(last).append("\n"));
}
