// The device a command line names, from --device or the environment: kept
// apart from the options' reader, which knows nothing of the seam.
#include "device.h"
#include "options.h"
#include "platform.h"

bool choose_named_device(std::optional<std::string_view> option_value, std::string& problem) {
    const named_device named = device_named(option_value);
    std::string why;
    if (!choose_device(named.text, why)) {
        problem = named.from + ": " + why;
        return false;
    }
    return true;
}
