// The real console: standard output, and standard input as a terminal (keys
// without echo, the program's own line editor) or as plain lines. Keys come
// from a terminal only: input that is not one is lines and nothing else.
#include "key_input.h"
#include "lifeline.h"
#include "platform.h"
#include "real.h"
#include "real_screen.h"
#include "text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct terminal {
    key_input in{};
    bool is_tty = false;
    termios original{};
    termios keys{};       // non-canonical, no echo, Enter as CR, signals kept
    bool watched = false; // the last wait watched the terminal to its end
    std::string out;
};

terminal term;

// Shows the console output; a wait (may_wait false) leaves it for the next
// one while the status line is being drawn.
void flush_console(bool may_wait = true) {
    if (term.out.empty()) {
        return;
    }
    const std::unique_lock<std::mutex> screen = take_screen(may_wait);
    if (screen.owns_lock()) {
        write_all(STDOUT_FILENO, term.out);
        term.out.clear();
    }
}

void show_during_wait() { flush_console(false); }

int watched_input() {
    return term.is_tty && !term.in.at_end && !has_unread(term.in) ? term.in.fd : -1;
}

void take_watched_input() { input_ready(term.in, 0); }

void terminal_watched(bool watched) { term.watched = watched; }

void set_terminal(const termios& mode) { tcsetattr(STDIN_FILENO, TCSANOW, &mode); }

void no_light() {}

// What the handlers do to the light; the start-up sets it.
light_guard guard{no_light, no_light, no_light};

bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void default_action(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// The signals that end the program, and those that stop it.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Dark, the device given back, the terminal as it was found; then the signal's
// own end. Only calls that are safe in a handler.
void on_ending_signal(int signal_number) {
    guard.release();
    if (term.is_tty) {
        clear_status_line_in_handler();
        set_terminal(term.original);
    }
    default_action(signal_number);
    std::raise(signal_number); // delivered as soon as the handler returns
}

void catch_signal(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : ENDING_SIGNALS) {
        sigaddset(&action.sa_mask, other);
    }
    for (int other : STOP_SIGNALS) {
        sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// Dark and the terminal as it was found while stopped; as the program goes
// on, its own mode and the light as they were. A stop that is discarded (the
// program alone in its session, whose process group is orphaned) comes back
// at once, so the program keeps its mode.
void on_stop(int signal_number) {
    const int saved = errno;
    guard.darken();
    if (term.is_tty && in_foreground()) {
        set_terminal(term.original);
    }
    default_action(signal_number);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    std::raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr); // stops here, or the stop is discarded
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    catch_signal(signal_number, on_stop);
    if (term.is_tty && in_foreground()) {
        set_terminal(term.keys);
    }
    guard.relight();
    errno = saved;
}

// Going on after a stop the program did not see coming (SIGSTOP).
void on_continue(int) {
    const int saved = errno;
    if (term.is_tty && in_foreground()) {
        set_terminal(term.keys);
    }
    errno = saved;
}

// Catches a signal unless the program was started with it ignored (nohup,
// a background job of a script).
void catch_unless_ignored(int signal_number, void (*handler)(int)) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        return;
    }
    catch_signal(signal_number, handler);
}

// Puts the terminal back as it was found, with the last output shown.
void end_terminal() {
    flush_console();
    if (term.is_tty) {
        set_terminal(term.original);
    }
}

} // namespace

void guard_light(const light_guard& light) { guard = light; }

void start_terminal() {
    term.in.fd = STDIN_FILENO;
    watch_during_waits({show_during_wait, watched_input, take_watched_input, terminal_watched});
    std::atexit(end_terminal);
    term.is_tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &term.original) == 0;
    // On a terminal or not, whatever ends the program darkens the light.
    for (int signal_number : ENDING_SIGNALS) {
        catch_unless_ignored(signal_number, on_ending_signal);
    }
    for (int signal_number : STOP_SIGNALS) {
        catch_unless_ignored(signal_number, on_stop);
    }
    catch_signal(SIGCONT, on_continue);
    if (!term.is_tty) {
        return;
    }
    term.keys = term.original;
    term.keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    term.keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    term.keys.c_cc[VMIN] = 1;
    term.keys.c_cc[VTIME] = 0;
    set_terminal(term.keys);
}

// The lifeline's end comes to the flashing thread as SIGTERM, which is caught
// for it even when the program was started with SIGTERM ignored.
bool end_with_lifeline(int fd, std::string& problem) {
    catch_signal(SIGTERM, on_ending_signal);
    return watch_lifeline(fd, SIGTERM, problem);
}

void console_write(std::string_view utf8) { term.out.append(utf8); }

bool read_line(std::string& line) {
    flush_console();
    restart_wait_chain();
    let_processors_rest(); // the program waits for the user
    const bool read =
        term.is_tty ? edit_line(term.in, line, STDOUT_FILENO) : read_plain_line(term.in, line);
    keep_processors_awake(); // the light may follow the answer at once
    return read;
}

// What the last wait saw, when it watched the terminal to its end; a look
// of its own otherwise.
bool key_waiting() {
    if (!term.is_tty) {
        return false;
    }
    if (has_unread(term.in)) {
        return true;
    }
    if (term.watched) {
        term.watched = false;
        return false;
    }
    return input_ready(term.in, 0);
}

int read_key() {
    flush_console();
    restart_wait_chain();
    if (!term.is_tty) {
        return 0;
    }
    int code = decode_key(term.in);
    return code < 0 ? 0 : code;
}
