// For tests of PWM channels: a directory laid out like a chip of the
// kernel's PWM class (/sys/class/pwm/pwmchipN), which the stand-in
// (devices/tests/fake_pwm.cpp) makes live.
#pragma once

#include "test_files.h"

#include <filesystem>
#include <string>

namespace test_files {

// The chip's export, unexport and npwm (channels) files in a new directory.
inline void make_pwm_chip(const std::filesystem::path& dir, unsigned channels = 2) {
    std::filesystem::create_directories(dir);
    write_file(dir / "export", "");
    write_file(dir / "unexport", "");
    write_file(dir / "npwm", std::to_string(channels) + "\n");
}

// A channel exported already, in the state it was left in.
inline void make_pwm_channel(const std::filesystem::path& chip, unsigned channel,
                             unsigned period_ns, unsigned duty_ns, bool enabled) {
    const std::filesystem::path dir = chip / ("pwm" + std::to_string(channel));
    std::filesystem::create_directories(dir);
    write_file(dir / "period", std::to_string(period_ns) + "\n");
    write_file(dir / "duty_cycle", std::to_string(duty_ns) + "\n");
    write_file(dir / "enable", enabled ? "1\n" : "0\n");
    write_file(dir / "polarity", "normal\n");
}

} // namespace test_files
