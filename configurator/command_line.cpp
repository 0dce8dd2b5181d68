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
    DEVICE_OPTION,
};

} // namespace

int configurator_command(int argc, char** argv) {
    int status = 0;
    const std::optional<command_line> read =
        read_command_line(argc, argv, "configurator", OPTIONS, DEVICE_USAGE, status);
    if (!read) {
        return status;
    }
    // The device, before anything is written to it.
    std::string problem;
    if (!choose_named_device(last_value(read->given, "device"), problem)) {
        return usage_error(read->name, problem, read->usage);
    }
    return configurator_main();
}

} // namespace configurator
