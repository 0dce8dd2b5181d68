// The studio's web server: one page and its API on 127.0.0.1, answering only
// requests that carry the page's key.
#pragma once

#include <optional>
#include <string>

namespace studio {

struct setup {
    int port = 8737;
    bool port_given = false; // else the next free port after it will do
    std::string dir;         // the sessions' directory
    std::optional<std::string> device;
    bool browser = true;
};

int serve(const setup& s);

} // namespace studio
