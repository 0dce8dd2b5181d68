// The configurator's command line. Without options it is the program as it
// always was; every option adds to it.
#include "configurator.h"
#include "device.h"
#include "options.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace configurator {

namespace {

constexpr option_row OPTIONS[] = {
    HELP_OPTION,
    VERSION_OPTION,
    {"device", "DEVICE", "light the LEDs through DEVICE (see below)"},
};

} // namespace

int configurator_command(int argc, char** argv) {
    const std::string_view name = program_name(argc > 0 ? argv[0] : nullptr, "configurator");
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
    // The device, before anything is written to it.
    if (!choose_named_device(last_value(given, "device"), problem)) {
        return usage_error(name, problem, usage);
    }
    return configurator_main();
}

} // namespace configurator
