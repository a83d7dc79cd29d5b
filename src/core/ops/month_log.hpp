// The month log of an Idrel: appending one entry through a call's write overlay, reading this month's
// entries back, and the idrel_log tool.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct Caller;
struct LogIn;

// Stages log/<YYYY-MM>.md with one more entry "- <time> · <bot slug> · <kind> · <one-line text>" and
// returns "log/<YYYY-MM>.md". The clock is read once, so the entry's time and its month file always
// agree. Fails only when the month file exists but cannot be read: it is never replaced by a new one.
Result<std::string> append_log(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                               const Caller& caller, std::string_view kind, std::string_view text);

// Every line of this month's log through the overlay (header included), line ends removed; empty
// when the file is missing. A file that is there but cannot be read as text is its error.
Result<std::vector<std::string>> month_log_lines(Engine& engine, const PendingWrites& pending,
                                                 const std::string& idrel_id);

Result<Json> handle_idrel_log(Engine& engine, const Caller& caller, const LogIn& in);

}  // namespace ulvane
