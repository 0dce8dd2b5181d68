// A stand-in for libieee1284, preloaded into the real programs by the tests:
// it makes up the ports that FAKE_IEEE1284_PORTS lists ("0x378,0x278"; empty
// for none), named parport0, parport1, ... in that order, fails where FAKE_IEEE1284_FAIL says
// ("find", "open" or "claim"), and appends one line per call to the file FAKE_IEEE1284_LOG.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ieee1284.h>
#include <string>

namespace {

const char* const PORT_NAMES[8] = {"parport0", "parport1", "parport2", "parport3",
                                   "parport4", "parport5", "parport6", "parport7"};

std::FILE* log_file() {
    static std::FILE* file = [] {
        const char* name = std::getenv("FAKE_IEEE1284_LOG");
        std::FILE* f = name != nullptr ? std::fopen(name, "a") : nullptr;
        if (f != nullptr) {
            std::setvbuf(f, nullptr, _IONBF, 0);
        }
        return f;
    }();
    return file;
}

void log_line(const char* what, const parport* port = nullptr, int value = -1) {
    std::FILE* f = log_file();
    if (f == nullptr) {
        return;
    }
    std::string line = what;
    char text[16];
    if (port != nullptr) {
        std::snprintf(text, sizeof text, " 0x%04lx", port->base_addr);
        line += text;
    }
    if (value >= 0) {
        std::snprintf(text, sizeof text, " 0x%02x", value);
        line += text;
    }
    line += '\n';
    std::fputs(line.c_str(), f);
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
    return E1284_OK;
}

void ieee1284_release(parport* port) { log_line("release", port); }

void ieee1284_write_data(parport* port, unsigned char value) { log_line("data", port, value); }

void ieee1284_write_control(parport* port, unsigned char value) {
    log_line("control", port, value);
}

} // extern "C"
