// The desktop app's reading of inboxes: one Idrel's classified items with their ids for review, and
// per Idrel how many proposed rules and items wait. Administration commands, not MCP tools: they run
// in admin jobs on the writer thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;
struct PendingWrites;
struct InboxEntry;

// The Idrel's inbox.md through the overlay, the template when it is missing. A file that exists but
// cannot be read as text fails, naming the file.
Result<std::string> read_inbox(Engine& engine, const PendingWrites& pending, const std::string& idrel_id);

// {"at", "bot", "id", "kind", "text"} of one entry.
Json inbox_entry_json(const InboxEntry& entry);

// {"idrel", "items", "ok", "questions", "rules", "title", "total"} for the Idrel named by id or title.
Result<Json> inbox(Engine& engine, std::string_view idrel_name);

// {"idrels": {<id>: {"inbox", "rules"}}, "ok", "rules"} over every Idrel; an inbox that is missing or
// cannot be read counts as empty. Never fails.
Json pending(Engine& engine);

}  // namespace ulvane
