// Finding roll-ups in the Library's history, and reading back what they removed. A roll-up's commit
// is the one whose trailers say Tool: idrel_compress and Idrel: <id> and whose message holds
// "<roll id>: rolled up"; the walk goes from HEAD, newest first, and the first match wins.
// compress_expand lists the "- " lines that commit took out of the month logs and inbox.md;
// compress_rolls lists the sections of log/summary.md, newest first, with their undo ids, walking the
// history once for all of them. All only read. Writer thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

struct RollCommit {
  std::string commit;                  // short id
  std::optional<std::string> undo_id;  // of its idrel_compress write, when the journal has it
  bool operator==(const RollCommit&) const = default;
};

// None without a history, with an empty one or without a match; history errors pass through.
Result<std::optional<RollCommit>> find_rollup_commit(Engine& engine, std::string_view id, std::string_view roll_id);
// The same for many roll ids in one walk: each found one under its roll id.
Result<std::map<std::string, RollCommit, std::less<>>> find_rollup_commits(Engine& engine, std::string_view id,
                                                                          const std::vector<std::string>& roll_ids);

// {"commit", "count", "entries": [{"line", "path"}], "idrel", "note", "ok", "roll_id"}.
Result<Json> compress_expand(Engine& engine, std::string_view idrel, std::string_view roll_id);

// {"idrel", "ok", "rolls": [{"count", "from", "label", "roll_id", "source", "summary", "to", "undo_id"}]}.
Result<Json> compress_rolls(Engine& engine, const Json& args);

}  // namespace ulvane
