// The player's command line. Without options it is the program as it always
// was; every option adds to it.
#include "device.h"
#include "options.h"
#include "player.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace player {

namespace {

constexpr option_row OPTIONS[] = {
    HELP_OPTION,
    VERSION_OPTION,
    {"device", "DEVICE", "light the LEDs through DEVICE (see below)"},
    {"session", "FILE", "run the session file FILE, not the menu"},
    {"countdown", "N", "with --session: count N seconds down, not asking"},
    {"check", "FILE", "check the session file FILE and report on it"},
};

// A countdown of 0 to 32767 seconds, digits only.
std::optional<std::int16_t> countdown_seconds(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 32767) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(value);
}

} // namespace

int player_command(int argc, char** argv) {
    const std::string_view name = program_name(argc > 0 ? argv[0] : nullptr, "player");
    const std::string usage = usage_text(name, OPTIONS, DEVICE_USAGE);
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    std::vector<given_option> given;
    std::string problem;
    if (!read_options(args.subspan(args.empty() ? 0 : 1), OPTIONS, given, problem)) {
        return usage_error(name, problem, usage);
    }
    if (answered_help_or_version(given, name, usage)) {
        return 0;
    }
    // Session files: the last --session, --check and --countdown given count.
    const char* session = nullptr;
    const char* check = nullptr;
    std::optional<std::string_view> countdown;
    for (const given_option& option : given) {
        if (option.is("session")) {
            session = option.value.data();
        } else if (option.is("check")) {
            check = option.value.data();
        } else if (option.is("countdown")) {
            countdown = option.value;
        }
    }
    if (session != nullptr && check != nullptr) {
        return usage_error(name, "--session and --check cannot go together", usage);
    }
    if (countdown && session == nullptr) {
        return usage_error(name, "--countdown goes with --session", usage);
    }
    std::optional<std::int16_t> count;
    if (countdown && !(count = countdown_seconds(*countdown))) {
        return usage_error(name, "--countdown takes a whole number of seconds, 0 to 32767", usage);
    }
    // The device, before anything is written to it.
    std::optional<std::string_view> device;
    for (const given_option& option : given) {
        if (option.is("device")) {
            device = option.value;
        }
    }
    if (!choose_named_device(device, problem)) {
        return usage_error(name, problem, usage);
    }
    if (check != nullptr) {
        return check_command(check);
    }
    if (session != nullptr) {
        return session_command(session, count);
    }
    return player_main();
}

} // namespace player
