// The month log file log/<YYYY-MM>.md as text: a header written when the file is created, then one
// entry line per append, "- <time> · <bot> · <kind> · <text>". Pure text functions; the append that
// stages a file through the write overlay lives in month_log.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

// "- 2026-12-14 09:05 · claude-code · did · Wired the export button" (no line end). The parts are
// written as given: the caller passes the bot slug and the text already made one line.
std::string month_log_entry(std::string_view minutes, std::string_view bot_slug,
                            std::string_view kind, std::string_view text);

// The file after one more entry. An absent file starts as "# Log <month>\n\n"; a text that is empty or
// does not end in a line feed gets one first; then the entry and a line feed.
std::string month_log_with_entry(std::optional<std::string> current, std::string_view month,
                                 std::string_view entry);


}  // namespace ulvane
