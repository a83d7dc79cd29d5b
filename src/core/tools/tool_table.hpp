// The 23 MCP tools as constant data, one row each: name and description in the one fixed order of every
// tool list, and whether the tool writes (13 change an Idrel, 10 only read).
// Descriptions are what AI tools choose by, so they are behaviour and must not be reworded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ulvane {

// Holds the tool table and the lookups over it, with the row index as the link between them. A
// name is turned into a ToolId by find_tool, tool_def turns that id back into its row, and
// is_write_tool reads the row's flag. The data is constexpr and is not changed at run time, so the
// lookups share no mutable state and need no set-up call. The views in a row point at string
// literals, which live as long as the program, so copying a row or keeping its name is fine.
struct ToolDef {
  std::string_view name;         // MCP tool name, snake_case, unique
  std::string_view description;  // one ASCII paragraph
  bool writes;                   // changes an Idrel: refused read-only, readOnlyHint false
};

// Sets the length of TOOLS, so it has to change together with the rows. Too many rows fail to
// compile, but too few do not: the rest of the array is value-initialised. With 24 here and 23
// rows, the last row would have an empty name and writes false, the count of writers below would
// still hold, and find_tool would find that row for an empty text.
inline constexpr std::size_t kToolCount = 23;

// Position in TOOLS; also the index of the tool's record in ToolInput.
enum class ToolId : std::uint8_t {
  // The values count up from 0 in the order written: idrel_list is 0, task_add is 9 and
  // idrel_compress is 22. A new tool must go in at the same position here, in TOOLS and in
  // ToolInput, because the casts between index and id compare no names. If two entries were
  // swapped here alone, each of the two ids would select the other tool's row, with its
  // description and write flag.
  idrel_list, idrel_brief, idrel_search, idrel_read, idrel_note, idrel_update, idrel_write, idrel_log,
  idrel_decide, task_add, task_list, task_claim, task_update, task_complete, idrel_handoff, idrel_create,
  idrel_history, idrel_ingest_chat, idrel_catch_up, idrel_ping, idrel_recall, idrel_focus, idrel_compress,
};

// Table order is the order of every tool list.
inline constexpr std::array<ToolDef, kToolCount> TOOLS{{
    ToolDef{"idrel_list",
            "List Idrels (projects) with id, title, one-liner, updated, open-task count and linked bots. Use when unsure which Idrel to brief.",
            false},
    ToolDef{"idrel_brief",
            "START HERE, once per session per project. The start-of-work call: idrel.md (Goal, Rules, Current state, Next up), open tasks, recent log and decisions, workflow titles, inbox count and a session_id. Trimmed to max_tokens; Rules are never trimmed. Follow the Rules, then call idrel_recall before each task.",
            false},
    ToolDef{"idrel_search",
            "Full-text search (bm25) across Idrels. Returns path#section, snippet and score.",
            false},
    ToolDef{"idrel_read",
            "Read a file or one section of an Idrel. Returns content and a hash to pass as base_hash for safe edits. With lines (e.g. \"1-40\") it returns that slice plus slice: \"Lines 1-40 of N\"; the hash is still for the whole file or section.",
            false},
    ToolDef{"idrel_note",
            "Fire-and-forget note: any text worth keeping. Ulvane files it (hint like 'state', 'workflow: render', 'rule' helps); otherwise it goes to the inbox. Returns where it went.",
            true},
    ToolDef{"idrel_update",
            "Edit one '## Section' of a file (replace/append/prepend) with optimistic concurrency. base_hash comes from idrel_read. On mismatch returns conflict with current text and a diff; nothing is written.",
            true},
    ToolDef{"idrel_write",
            "Create or replace a whole workflow file (workflows/<name>.md). Core files are section-edited only (use idrel_update).",
            true},
    ToolDef{"idrel_log",
            "Log as you go: append one line to this month's activity log after each meaningful step. kind: did/found/blocked/asked. Logged steps are what idrel_recall shows next time.",
            true},
    ToolDef{"idrel_decide",
            "Record a decision as a new D-### entry (append-only). Use supersedes to link an older decision.",
            true},
    ToolDef{"task_add",
            "Add a T-### task to the Idrel's open list. Dedupes against open tasks.",
            true},
    ToolDef{"task_list",
            "List tasks with status, claim holder and lease.",
            false},
    ToolDef{"task_claim",
            "Claim a task before starting it (lease, default 60 min). If someone else holds it, replies who and until when. Expired leases free up automatically.",
            true},
    ToolDef{"task_update",
            "Add a progress note to a task; renews your lease.",
            true},
    ToolDef{"task_complete",
            "Mark a task done with a result; logs it and releases the claim.",
            true},
    ToolDef{"idrel_handoff",
            "END-of-work call (always, before you stop or your context runs out): rewrites Current state and Next up, logs, releases your task claims and closes the session.",
            true},
    ToolDef{"idrel_create",
            "Create a new Idrel from templates.",
            true},
    ToolDef{"idrel_history",
            "Recent changes to an Idrel (who, when, what, undo_id), one line each.",
            false},
    ToolDef{"idrel_ingest_chat",
            "Idrel a whole chat in one call: send your own summary of the conversation (state, decisions, tasks, workflows, log, questions). Ulvane scrubs secrets, dedupes against the Idrel, files each field, archives the transcript if sent, and returns a receipt. One undo step; sending the same chat twice changes nothing.",
            true},
    ToolDef{"idrel_catch_up",
            "A primer for a fresh chat: what it is, Rules, state, recent decisions, open tasks, key places and how to report back. Built by code, no model.",
            false},
    ToolDef{"idrel_ping",
            "Connectivity check. Returns ok and your bot name, and flashes the orb in your tint.",
            false},
    ToolDef{"idrel_recall",
            "Call BEFORE starting any task: say what you are about to do and get back the matching workflow's steps, gotchas and rules, related decisions, matching open tasks and what happened last time, each with a path#section ref. Built by code, no model.",
            false},
    ToolDef{"idrel_focus",
            "FIRST call on EVERY turn, before you start working: pass the user's prompt (or your intent) and your bot name. Returns one compact ranked pack (default about 700 tokens): your claimed task (or the open task that matches) and next steps, the Goal and Rules, the decisions that apply (D-ids), the matching workflow's steps and gotchas, open conflicts or blockers, and a stay-on-track line. Work from it. Built by code, no model.",
            false},
    ToolDef{"idrel_compress",
            "Roll older log lines and inbox notes into short dated summaries (every original stays in history). action preview (default): the groups to roll up, their lines, a plan_id and the brief size before/after. action propose: send plan_id and summaries {group id: text} you wrote; the user approves it in Ulvane, nothing changes until then. action expand with roll_id: the original lines of a roll-up, read from history.",
            true},
}};

// Indexes without a range check, so the id must be one of the named values, as those from
// find_tool are. The reference is to static data and stays valid for the whole run.
inline constexpr const ToolDef& tool_def(ToolId id) { return TOOLS[static_cast<std::size_t>(id)]; }

// Counts the writing rows at compile time, so that a flag flipped by mistake stops the build
// instead of changing which calls count as writes. It checks the total only: two opposite flips
// would cancel out and still give 13. Adding a tool that writes means raising this number, the
// message and kToolCount together; adding one that only reads leaves the 13 as it is.
static_assert([] {
  std::size_t writes = 0;
  for (const ToolDef& t : TOOLS) writes += t.writes ? 1 : 0;
  return writes == 13;
}(), "13 tools write, 10 only read");

// The tool of that exact name (byte for byte, case-sensitive), or nothing.
std::optional<ToolId> find_tool(std::string_view name);

// True exactly for the 13 tools that write; false for the read tools and for every other text.
bool is_write_tool(std::string_view name);
// The overload for a known id, which the one taking a name calls once find_tool has found a row.
// For "task_list" the id is 10 and the flag is false; for "Task_List" there is no id and the
// answer is false as well. A false from the name overload therefore does not prove that the tool
// exists, and a caller that needs to know has to ask find_tool.
inline constexpr bool is_write_tool(ToolId id) { return tool_def(id).writes; }

}  // namespace ulvane
