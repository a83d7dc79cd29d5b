// The user's review of the rules bots proposed: approved rules are appended to "## Rules" of
// idrel.md (within its 2,000-word cap), and every picked item leaves the inbox. Checks come first
// and any failure writes nothing; the rules, the inbox and the log line then go out in one guarded
// write, so the review is one undo step. An administration command, run in an admin job.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct InboxEntry;

// The ids picked under one argument: exactly "all" (when `allow_all`) gives every rule id and sets
// `all`; a text gives itself trimmed (none when empty); a list its text elements trimmed, empty
// ones kept, others skipped; anything else nothing.
struct PickedIds {
  std::vector<std::string> ids;
  bool all = false;
};
PickedIds string_list_arg(const Json& args, std::string_view key, bool allow_all,
                          const std::vector<InboxEntry>& rules);

// How many of the picked ids (repeats counted) name no current rule.
std::size_t check_picked_rules(const std::vector<InboxEntry>& rules, const std::vector<std::string>& ids);
// The rule entry of each id that names one, in order.
std::vector<const InboxEntry*> picked_rules(const std::vector<InboxEntry>& rules, const std::vector<std::string>& ids);

// Arguments {"idrel", "approve", "reject"}; reply {"added_to_rules", "already_in_rules", "approved",
// "idrel", "message", "ok", "rejected", "rules_left", "undo_id"}.
Result<Json> rules_review(Engine& engine, const Caller& caller, const Json& args);

}  // namespace ulvane
