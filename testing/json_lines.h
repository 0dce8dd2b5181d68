// The JSON lines the record (--record) and the events (--events) write, as
// the tests read them: one object a line, and those of one kind.
#pragma once

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace json_lines {

inline std::vector<nlohmann::json> parse(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The lines whose key is value: the record's by "record", the events' by "event".
inline std::vector<nlohmann::json> where(const std::vector<nlohmann::json>& lines, const char* key,
                                         const std::string& value) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& line : lines) {
        if (line.contains(key) && line[key] == value) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace json_lines
