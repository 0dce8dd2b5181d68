// pulsarion-studio: sessions designed, checked, heard and run from a page in
// the browser of this machine. The answers are the player's own: the session
// reader, --check's report and the plan of the runs (player --plan's).
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

using json = nlohmann::ordered_json;

// A cancellation that never comes, for answers nobody gives up on.
const std::atomic<bool>& never_cancelled();

// The whole answer to a session's text: its errors ("line", "message"), and
// when it has none the --check figures and the chart. Null when cancelled
// turned true on the way (the loops look at it now and then).
json check_answer(std::string_view text, const std::atomic<bool>& cancelled = never_cancelled());

// The chart of a good session (chart_json of check_report.h): its runs over
// time, at most a few thousand, with the real length and the frequency range.
// Null for a session with errors, or when cancelled turned true on the way.
json chart_data(std::string_view text, const std::atomic<bool>& cancelled = never_cancelled());

// A name that may be saved or opened in the sessions directory: a plain
// name ending in suffix (.session; .sbg for a file to import), no directory,
// not hidden. Gives what is wrong.
std::optional<std::string> bad_session_name(std::string_view name,
                                            std::string_view suffix = ".session");

} // namespace studio
