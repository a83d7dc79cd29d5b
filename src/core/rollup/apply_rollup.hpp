// Applying a roll-up: the groups' lines leave their files and one dated section per group lands in
// log/summary.md, in one guarded write (one undo id) committed to the history alone, so expansion
// finds exactly its changes by the roll id. Steps: refuse in a read-only process; make sure the
// history is open (a roll-up is never written without it); measure before; stage; commit what waits
// in the batch; write; commit the roll-up; measure after. Once the write stands nothing turns the
// reply into an error: a failed commit or measurement gives the normal reply with a `warning`, and
// the writer retries the commit (the batch of a roll-up takes no other write). Writer thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/rollup/compress_state.hpp"
#include "core/rollup/older_entries.hpp"

namespace ulvane {

struct Engine;

// "R-" and the first 10 hex digits of the SHA-256 of "<plan_id>-<ns>", ns the system's real time in
// nanoseconds since 1970 (0 before it); the Library's settable clock plays no part.
std::string make_roll_id(std::string_view plan_id);

// {"count", "id", "label", "source", "summary"}; the summary exactly as passed in.
Json rollup_group_json(const CompressGroup& group, const std::string& summary, const RollSource& source);

Result<Json> apply_rollup(Engine& engine, std::string_view bot, std::string_view id, std::string_view title,
                          const std::vector<CompressGroup>& groups, const GroupTexts& texts);

// The app's roll-up now: every current group with its fallback summary; with nothing to roll up
// {"after", "before", "idrel", "message", "nothing_to_do", "ok"} and nothing written.
Result<Json> compress_run(Engine& engine, std::string_view bot, const Json& args);

// A required text argument of an app operation; invalid "'<key>' is required.".
Result<std::string> required_text(const Json& args, std::string_view key);

}  // namespace ulvane
