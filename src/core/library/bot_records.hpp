// Bot records: every bot that works with a Library has `bots/<bot id>.md` (bot id = slugify of its
// name) whose `idrels` frontmatter map holds its access mode per Idrel, and every Idrel lists the
// bots that wrote to it in the `bots` key of its idrel.md. note_bot stages that bookkeeping into the
// same guarded write as the write itself, so one undo removes both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/caller.hpp"
#include "core/library/bot_access.hpp"
#include "core/library/engine.hpp"
#include "core/library/pending_writes.hpp"

namespace ulvane {

// The text of a new bot record.
std::string bot_record_template(std::string_view bot_id, std::string_view bot_name);

// Stages up to two changes: the bot id appended to the Idrel's `bots` list, and an access entry
// (read-write) for the Idrel in the bot record (created from the template when missing). A record
// that already lists the Idrel, or that exists but cannot be read as a record, is never rewritten.
void note_bot(const Engine& engine, PendingWrites& pending, std::string_view idrel_id, std::string_view bot_name);

// The bot's mode for the Idrel: "none", "read-only" or "read-write". A missing record, or an Idrel
// missing from it, is "read-write". A record that exists but cannot be read, is not UTF-8 text or has
// broken frontmatter grants nothing: that is an error, never a silent read-write.
Result<std::string> bot_mode(const Engine& engine, std::string_view idrel_id, std::string_view bot_name);
// The record read once for many Idrels: its access entries (none for a missing record), or the
// error bot_mode gives for every Idrel. The mode on one Idrel is mode_in(entries, id).
Result<std::vector<AccessEntry>> bot_access_entries(const Engine& engine, std::string_view bot_name);
std::string mode_in(const std::vector<AccessEntry>& entries, std::string_view idrel_id);

// The bot id, or the bot id, "#" and the session when the caller has one.
std::string bot_key(const Caller& caller);

}  // namespace ulvane
