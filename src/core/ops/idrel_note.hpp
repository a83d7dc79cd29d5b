// idrel_note, the fire-and-forget write: a bot hands over any text worth keeping and the tool files
// it in one of six places — a section of idrel.md, a workflow's Notes, a task, a decision, this
// month's log or the inbox. A hint ("state", "rule", "workflow: render") steers it; without one the
// text's first words and the names of the Idrel's workflows do; everything else goes to the inbox.
// A text already filed in its place is not filed again: the reply says so and nothing is written.
// The route is chosen before anything is staged, and the call ends in one guarded write.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/ops/edits.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct NoteIn;

struct ToSection {
  std::string name;  // a "## " section of idrel.md
  bool bullet = false;
  bool operator==(const ToSection&) const = default;
};
struct ToWorkflow {
  std::string name;  // free text; the file name is its slug
  bool operator==(const ToWorkflow&) const = default;
};
struct ToTask {
  bool operator==(const ToTask&) const = default;
};
struct ToDecision {
  bool operator==(const ToDecision&) const = default;
};
struct ToLog {
  bool operator==(const ToLog&) const = default;
};
struct ToInbox {
  std::string label;  // empty for a plain note
  bool operator==(const ToInbox&) const = default;
};
using NoteRoute = std::variant<ToSection, ToWorkflow, ToTask, ToDecision, ToLog, ToInbox>;

// The route of a note: by the hint table when `hint` (trimmed, ASCII lower-case) is not empty, else
// by the text rules on `lower_text` (the trimmed text, ASCII lower-case).
NoteRoute choose_note_route(std::string_view hint, std::string_view lower_text,
                            const std::vector<WorkflowEntry>& workflows);

// The first workflow whose name is the slug of `kind`, or whose title is `kind` ignoring ASCII case.
const WorkflowEntry* find_workflow_by_hint(const std::vector<WorkflowEntry>& workflows, std::string_view kind);
// The first workflow whose title (over 2 bytes) or name with "-" as blanks (3 bytes or more) occurs
// in `lower_text`, ASCII case ignored; title and name are tried for each workflow in turn.
const WorkflowEntry* find_mentioned_workflow(const std::vector<WorkflowEntry>& workflows,
                                             std::string_view lower_text);
// The trimmed text with the first of `prefixes` that it begins with (ASCII case ignored) cut off and
// the rest trimmed again; letter case is kept.
std::string strip_note_prefix(std::string_view text, const std::vector<std::string_view>& prefixes);

Result<Json> handle_idrel_note(Engine& engine, const Caller& caller, const NoteIn& in);

}  // namespace ulvane
