// A stand-in for libieee1284, preloaded into the real programs by the tests:
// it makes up the ports that FAKE_IEEE1284_PORTS lists ("0x378,0x278"; empty
// for none), named parport0, parport1, ... in that order, fails where FAKE_IEEE1284_FAIL says
// ("find", "open", "claim": busy, or "claim-gone": no such device), and
// appends one line per call to the file FAKE_IEEE1284_LOG.
#include "stand_in_log.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ieee1284.h>

namespace {

const char* const PORT_NAMES[8] = {"parport0", "parport1", "parport2", "parport3",
                                   "parport4", "parport5", "parport6", "parport7"};

// FAKE_IEEE1284_STAMPS set: each line starts with the monotonic clock's
// nanoseconds.
void log_line(const char* what, const parport* port = nullptr, int value = -1) {
    static const bool stamps = std::getenv("FAKE_IEEE1284_STAMPS") != nullptr;
    static const int fd = open_stand_in_log("FAKE_IEEE1284_LOG");
    if (fd < 0) {
        return;
    }
    // Made on the stack: the call may come from a signal handler.
    char line[96];
    int n = 0;
    if (stamps) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%lld ",
                           static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    }
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%s", what);
    if (port != nullptr) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " 0x%04lx",
                           port->base_addr);
    }
    if (value >= 0) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " 0x%02x", value);
    }
    line[n++] = '\n';
    write_log_line(fd, line, static_cast<std::size_t>(n));
}

bool fails(const char* step) {
    const char* fail = std::getenv("FAKE_IEEE1284_FAIL");
    return fail != nullptr && std::strcmp(fail, step) == 0;
}

} // namespace

extern "C" {

int ieee1284_find_ports(parport_list* list, int) {
    log_line("find");
    if (fails("find")) {
        errno = EACCES;
        return E1284_SYS;
    }
    const char* bases = std::getenv("FAKE_IEEE1284_PORTS");
    list->portc = 0;
    list->portv = new parport*[8];
    for (const char* p = bases != nullptr ? bases : ""; *p != '\0' && list->portc < 8;) {
        char* end = nullptr;
        unsigned long base = std::strtoul(p, &end, 16);
        auto* port = new parport{};
        port->name = PORT_NAMES[list->portc];
        port->base_addr = base;
        list->portv[list->portc++] = port;
        p = *end == ',' ? end + 1 : end;
    }
    return E1284_OK;
}

void ieee1284_free_ports(parport_list* list) {
    log_line("free");
    for (int i = 0; i < list->portc; ++i) {
        delete list->portv[i];
    }
    delete[] list->portv;
    list->portc = 0;
}

int ieee1284_open(parport* port, int, int* capabilities) {
    log_line("open", port);
    if (fails("open")) {
        errno = EACCES;
        return E1284_INIT;
    }
    *capabilities = CAP1284_RAW;
    return E1284_OK;
}

int ieee1284_close(parport* port) {
    log_line("close", port);
    return E1284_OK;
}

int ieee1284_claim(parport* port) {
    log_line("claim", port);
    if (fails("claim")) {
        errno = EBUSY;
        return E1284_SYS;
    }
    if (fails("claim-gone")) {
        errno = ENODEV;
        return E1284_SYS;
    }
    return E1284_OK;
}

void ieee1284_release(parport* port) { log_line("release", port); }

void ieee1284_write_data(parport* port, unsigned char value) { log_line("data", port, value); }

void ieee1284_write_control(parport* port, unsigned char value) {
    log_line("control", port, value);
}

} // extern "C"
