/*
 * Works out, from the port writes in a simulator's trace, the log of calls that a parallel port,
 * GPIO lines or PWM channels should show. writes_of parses the trace text into writes, and each of
 * the three call functions replays these against a small model of its device. A device is opened
 * at the first write that concerns it and given back after the last, so a trace without such a
 * write leaves it unopened. The strings must match a log character for character, newline
 * included.
 */
#include "trace_oracle.h"

#include "program_runner.h"
#include "pwm_channels.h"

#include <algorithm>
#include <cstdio>

namespace oracle {

namespace {

// The comma depends on the text so far being non-empty, which suits the numbers passed here: 0, 0
// and 1 give "0,0,1".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

} // namespace

// digits is a minimum width, padded with zeros: 0xe at 2 digits is "0x0e", and a larger value
// keeps all its digits.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::vector<port_write> writes_of(const std::string& trace) {
    std::vector<port_write> writes;
    for (const std::string& line : runner::lines_of(trace)) {
        // The time is parsed to recognise the line and then dropped; the order of the vector
        // stands for it.
        unsigned long long at = 0;
        port_write w{};
        // A plain write fails at the word "level" after two conversions, so it falls through to
        // the second pattern, which fills port and value afresh. A line that fits neither is
        // passed over.
        if (std::sscanf(line.c_str(), "%llu %x level %x %u/%u", &at, &w.port, &w.value, &w.level,
                        &w.steps) == 5) {
            w.level_write = true;
            writes.push_back(w);
        } else if (std::sscanf(line.c_str(), "%llu %x %x", &at, &w.port, &w.value) == 3) {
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
    // Stays at the first port when none is chosen and none has the base DATA_PORT.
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
        // A level write makes no call here, though a trace of nothing else still gets its "find"
        // and "free".
        if (w.level_write) {
            continue;
        }
        // One round more than there are ports: with two ports and the second chosen, the indices
        // tried are 1, 0, 1. Trying the chosen one first gives it the fixed addresses even if
        // another port has that base.
        for (std::size_t j = 0; j <= bases.size(); ++j) {
            // The chosen port first, for the fixed addresses and its own.
            std::size_t i = j == 0 ? chosen : j - 1;
            // Covers an empty list of ports and a chosen index beyond its end.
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
            // Bit 2 passes as it is, and bits 0, 1 and 3 are inverted: 0xf5 gives 0x04 | 0x0a =
            // 0x0e.
            const unsigned lines = (w.value & 0x04) | (~w.value & 0x0B);
            calls.push_back(data ? "data " + port + " " + hex(w.value, 2) + "\n"
                                 : "control " + port + " " + hex(lines, 2) + "\n");
            break;
        }
    }
    // Goes by the list, not by the order in which the ports were opened.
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
        if (w.port != DATA_PORT || w.level_write) {
            continue;
        }
        // An empty log doubles as the sign that the chip is not open yet.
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

std::vector<std::string> pwm_calls(const std::vector<port_write>& writes, const pwm_choice& pwm) {
    const std::size_t count = pwm.channel_count;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("pwm" + std::to_string(pwm.channels[i]) + "/");
    }
    std::vector<std::string> calls;
    // period and duty mirror what the channels hold at this point of the replay; later calls
    // depend on both.
    std::uint64_t period = carrier_period_ns(DEFAULT_PWM_CARRIER_HZ);
    std::vector<std::uint64_t> duty(count, 0);
    // Logs a duty only when it differs from the one held, so a repeated write leaves no trace.
    auto set = [&](std::size_t i, std::uint64_t to) {
        if (duty[i] != to) {
            calls.push_back(names[i] + "duty_cycle " + std::to_string(to) + "\n");
            duty[i] = to;
        }
    };
    for (const port_write& w : writes) {
        if (w.port != DATA_PORT) {
            continue;
        }
        if (calls.empty()) {
            calls = {"open export\n", "open unexport\n"};
            for (std::size_t i = 0; i < count; ++i) {
                const std::string& n = names[i];
                calls.insert(calls.end(), {"export " + std::to_string(pwm.channels[i]) + "\n",
                                           "open " + n + "duty_cycle\n", "open " + n + "period\n",
                                           "open " + n + "enable\n",
                                           n + "period " + std::to_string(period) + "\n",
                                           "open " + n + "polarity\n", n + "polarity normal\n",
                                           "close " + n + "polarity\n", n + "enable 1\n"});
            }
            calls.push_back("close export\n");
        }
        if (!w.level_write) {
            for (std::size_t i = 0; i < count; ++i) {
                set(i, ((w.value >> i) & 1) != 0 ? period : 0);
            }
            continue;
        }
        const std::uint64_t steps = w.steps;
        for (std::size_t i = 0; i < count; ++i) {
            const bool mine = ((w.value >> i) & 1) != 0;
            // A channel outside the mask keeps its share of the period: 50000 of 50000 becomes
            // 10000 at 10000 steps. The product is taken in 64 bits and the division rounds down.
            const std::uint64_t to =
                mine ? std::min<std::uint64_t>(w.level, steps) : duty[i] * steps / period;
            if (steps == period) {
                if (mine) {
                    set(i, to);
                }
                continue;
            }
            // The duty may not exceed the period at any moment, so it shrinks before a shorter
            // period and grows after a longer one.
            if (steps < period) {
                set(i, to);
            }
            calls.push_back(names[i] + "period " + std::to_string(steps) + "\n");
            if (steps > period) {
                set(i, to);
            }
        }
        // Changed only after the loop, because every channel's share is reckoned from the old
        // period.
        period = steps;
    }
    if (calls.empty()) {
        return calls;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& n = names[i];
        if (duty[i] != 0) {
            calls.push_back(n + "duty_cycle 0\n");
        }
        calls.insert(calls.end(), {n + "enable 0\n", "close " + n + "duty_cycle\n",
                                   "close " + n + "period\n", "close " + n + "enable\n",
                                   "unexport " + std::to_string(pwm.channels[i]) + "\n"});
    }
    // This file is closed last because the unexports above are written through it, while export
    // was closed once the channels were set up.
    calls.push_back("close unexport\n");
    return calls;
}

} // namespace oracle
