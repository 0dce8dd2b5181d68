// pulsarion-studio [--port N] [--dir DIR] [--device DEVICE] [--no-browser]
#include "options.h"
#include "server.h"
#include "text.h"

#include <cstdlib>
#include <string>

namespace {

constexpr option_row OPTIONS[] = {
    HELP_OPTION,
    VERSION_OPTION,
    {"port", "N", "serve on port N of 127.0.0.1 (default 8737, or the next free one)"},
    {"dir", "DIR", "the sessions' directory (default ~/.local/share/pulsarion/sessions)"},
    {"device", "DEVICE", "run sessions on DEVICE (as the player's --device)"},
    {"no-browser", nullptr, "do not open the page in the desktop's browser"},
};

constexpr const char* MORE = "The first line on standard output is the page's address, with "
                             "its key:\nonly a request that carries it is answered.\n";

std::string default_dir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path counts: when the variable is unset, empty or relative, it is passed
    // over and HOME decides. With /data the result is /data/pulsarion/sessions.
    if (data != nullptr && *data == '/') {
        return std::string(data) + "/pulsarion/sessions";
    }
    const char* home = std::getenv("HOME");
    // Without HOME the directory falls under the working directory, so the result is not empty in
    // any case.
    return std::string(home != nullptr ? home : ".") + "/.local/share/pulsarion/sessions";
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    const std::optional<command_line> read =
        read_command_line(argc, argv, "pulsarion-studio", OPTIONS, MORE, status);
    // No command line comes back when there is nothing more to do; status then holds the exit code
    // that read_command_line chose.
    if (!read) {
        return status;
    }
    studio::setup setup;
    if (const auto port = last_value(read->given, "port")) {
        const std::optional<std::uint64_t> n = bounded_whole(*port, 65535);
        // Five characters hold the largest port, 65535, so a longer spelling is refused whatever
        // its value.
        if (!n || port->size() > 5) {
            return usage_error(read->name, "--port takes a port number, 0 to 65535", read->usage);
        }
        setup.port = static_cast<int>(*n);
        setup.port_given = true;
    }
    setup.dir = std::string(last_value(read->given, "dir").value_or(default_dir()));
    // Only an explicit empty --dir gets here, since default_dir() has at least its fixed tail.
    if (setup.dir.empty()) {
        return usage_error(read->name, "--dir takes a directory", read->usage);
    }
    // The device the runs will name, checked now rather than at the first run.
    std::string problem;
    if (!check_named_device(last_value(read->given, "device"), problem)) {
        return usage_error(read->name, problem, read->usage);
    }
    if (const auto device = last_value(read->given, "device")) {
        setup.device = std::string(*device);
    }
    // The option takes no value, so its presence alone turns the browser off.
    setup.browser = !last_value(read->given, "no-browser");
    return studio::serve(setup);
}
