// The device a command line names, from --device or the environment: kept
// apart from the options' reader, which knows nothing of the seam.
#include "device.h"
#include "options.h"
#include "platform.h"

#include <cstdlib>

bool choose_named_device(std::optional<std::string_view> option_value, std::string& problem) {
    std::string_view text = DEFAULT_DEVICE;
    std::string from = "the default device";
    if (option_value) {
        text = *option_value;
        from = "--device";
    } else if (const char* variable = std::getenv(DEVICE_VARIABLE);
               variable != nullptr && *variable != '\0') {
        text = variable;
        from = DEVICE_VARIABLE;
    }
    std::string why;
    if (!choose_device(text, why)) {
        problem = from + ": " + why;
        return false;
    }
    return true;
}
