// Recording decisions: append_decision numbers and stages one new entry of decisions.md (linking a
// superseded entry to it), and idrel_decide is the tool around it. The next number is the largest in
// the file plus 1, taken in the same writer job as the write, so two decisions never share an id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct Caller;
struct DecideIn;

// Stages decisions.md with the new entry (a missing file starts from its header lines) and returns
// the new id. Refuses a blank title or decision, an unreadable `supersedes` and one that names no
// entry; a decisions.md that exists but cannot be read fails the call. Nothing else is written.
Result<std::string> append_decision(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                                    std::string_view idrel_title, std::string_view bot_name,
                                    std::string_view title, std::string_view decision, std::string_view why,
                                    const std::optional<std::string>& supersedes);

Result<Json> handle_idrel_decide(Engine& engine, const Caller& caller, const DecideIn& in);

}  // namespace ulvane
