// The real console: standard output, and standard input as a terminal (keys
// without echo, the program's own line editor) or as plain lines. Keys come
// from a terminal only: input that is not one is lines and nothing else.
#include "key_input.h"
#include "platform.h"
#include "real.h"
#include "real_screen.h"
#include "text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

void on_ending_signal(int signal_number) {
    set_terminal(term.original);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number); // delivered as soon as the handler returns
}

void on_stop(int) {
    int saved = errno;
    set_terminal(term.original);
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP); // stops as soon as the handler returns
    errno = saved;
}

void catch_signal(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void on_continue(int) {
    int saved = errno;
    catch_signal(SIGTSTP, on_stop);
    if (tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        set_terminal(term.keys);
    }
    errno = saved;
}

// Puts the terminal back as it was found, with the last output shown.
void end_terminal() {
    flush_console();
    if (term.is_tty) {
        set_terminal(term.original);
    }
}

} // namespace

void start_terminal() {
    term.in.fd = STDIN_FILENO;
    watch_during_waits({show_during_wait, watched_input, take_watched_input, terminal_watched});
    std::atexit(end_terminal);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &term.original) != 0) {
        return;
    }
    term.is_tty = true;
    term.keys = term.original;
    term.keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    term.keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    term.keys.c_cc[VMIN] = 1;
    term.keys.c_cc[VTIME] = 0;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        catch_signal(signal_number, on_ending_signal);
    }
    catch_signal(SIGTSTP, on_stop);
    catch_signal(SIGCONT, on_continue);
    set_terminal(term.keys);
}

void console_write(std::string_view utf8) { term.out.append(utf8); }

bool read_line(std::string& line) {
    flush_console();
    restart_wait_chain();
    if (term.is_tty) {
        return edit_line(term.in, line, STDOUT_FILENO);
    }
    return read_plain_line(term.in, line);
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
