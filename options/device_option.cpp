// The device a command line names, from --device or the environment: kept
// apart from the options' reader, which knows nothing of the seam.
#include "device.h"
#include "options.h"
#include "platform.h"

#include <cstdlib>

namespace {

// The device's name, and where it came from.
std::string_view device_named(std::optional<std::string_view> option_value, std::string& from) {
    if (option_value) {
        from = "--device";
        return *option_value;
    }
    if (const char* variable = std::getenv(DEVICE_VARIABLE);
        variable != nullptr && *variable != '\0') {
        from = DEVICE_VARIABLE;
        return variable;
    }
    from = "the default device";
    return DEFAULT_DEVICE;
}

} // namespace

std::string_view named_device(std::optional<std::string_view> option_value) {
    std::string from;
    return device_named(option_value, from);
}

bool choose_named_device(std::optional<std::string_view> option_value, std::string& problem) {
    std::string from;
    const std::string_view text = device_named(option_value, from);
    std::string why;
    if (!choose_device(text, why)) {
        problem = from + ": " + why;
        return false;
    }
    return true;
}
