#include "trace_oracle.h"

#include "program_runner.h"

#include <cstdio>

namespace oracle {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

} // namespace

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::vector<port_write> writes_of(const std::string& trace) {
    std::vector<port_write> writes;
    for (const std::string& line : runner::lines_of(trace)) {
        unsigned long long at = 0;
        port_write w{};
        if (std::sscanf(line.c_str(), "%llu %x %x", &at, &w.port, &w.value) == 3) {
            writes.push_back(w);
        }
    }
    return writes;
}

std::vector<std::string> parallel_port_calls(const std::vector<port_write>& writes,
                                             const parallel_ports& ports) {
    const std::vector<unsigned>& bases = ports.bases;
    if (writes.empty()) {
        return {};
    }
    std::size_t chosen = 0;
    if (ports.chosen >= 0) {
        chosen = static_cast<std::size_t>(ports.chosen);
    } else {
        for (std::size_t i = 0; i < bases.size(); ++i) {
            if (bases[i] == DATA_PORT) {
                chosen = i;
                break;
            }
        }
    }
    std::vector<std::string> calls{"find\n"};
    std::vector<bool> opened(bases.size());
    for (port_write w : writes) {
        for (std::size_t j = 0; j <= bases.size(); ++j) {
            // The chosen port first, for the fixed addresses and its own.
            std::size_t i = j == 0 ? chosen : j - 1;
            if (i >= bases.size()) {
                continue;
            }
            const bool fixed = j == 0;
            const bool data = w.port == bases[i] || (fixed && w.port == DATA_PORT);
            const bool control = w.port == bases[i] + 2 || (fixed && w.port == CONTROL_PORT);
            if (!data && !control) {
                continue;
            }
            const std::string port = hex(bases[i], 4);
            if (!opened[i]) {
                calls.insert(calls.end(), {"open " + port + "\n", "claim " + port + "\n"});
                opened[i] = true;
            }
            const unsigned lines = (w.value & 0x04) | (~w.value & 0x0B);
            calls.push_back(data ? "data " + port + " " + hex(w.value, 2) + "\n"
                                 : "control " + port + " " + hex(lines, 2) + "\n");
            break;
        }
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (opened[i]) {
            const std::string port = hex(bases[i], 4);
            calls.insert(calls.end(), {"release " + port + "\n", "close " + port + "\n"});
        }
    }
    calls.push_back("free\n");
    return calls;
}

std::vector<std::string> gpio_calls(const std::vector<port_write>& writes,
                                    const gpio_choice& gpio) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < gpio.line_count; ++i) {
        lines.push_back(std::to_string(gpio.lines[i]));
    }
    std::vector<std::string> calls;
    for (port_write w : writes) {
        if (w.port != DATA_PORT) {
            continue;
        }
        if (calls.empty()) {
            calls.push_back("open " + gpio.chip + "\n");
            for (const std::string& line : lines) {
                calls.push_back("line " + line + "\n");
            }
            calls.push_back("request " + joined(lines) + " output pulsarion " +
                            joined(std::vector<std::string>(lines.size(), "0")) + "\n");
        }
        std::vector<std::string> bits;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            bits.push_back(std::to_string((w.value >> i) & 1));
        }
        calls.push_back("set " + joined(bits) + "\n");
    }
    if (!calls.empty()) {
        calls.insert(calls.end(), {"release " + joined(lines) + "\n", "close\n"});
    }
    return calls;
}

} // namespace oracle
