/*
 * Turns a note into a NoteRoute and lets std::visit pick the file_note overload for it. The
 * overloads stage their changes in one shared PendingWrites and each answers with a Filed, from
 * which the handler decides whether to write at all and builds the reply. A failure before the
 * guarded write leaves the disk as it was, because staged changes are simply dropped with the
 * PendingWrites.
 */
#include "core/ops/idrel_note.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/idrel_decide.hpp"
#include "core/ops/line_filing.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/task_tools.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_error.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kEmptyNoteText = "Note text is empty.";
constexpr std::string_view kAlreadyThereText = "Already there; nothing added.";
constexpr std::string_view kIdrelMdFullText =
    "idrel.md is at its 2,000-word cap; the note was not filed there. Retry without a hint to send it to the inbox.";
constexpr std::string_view kFromANote = "(from a note)";
constexpr std::size_t kDecisionTitleWords = 8;

const std::vector<std::string_view> kTaskPrefixes = {"- [ ]", "todo:", "todo", "task:"};
const std::vector<std::string_view> kDecisionPrefixes = {"decision:"};

// `kind` must be lower-case and without outer blanks, because it is compared exactly with a hint
// that was lowered and trimmed.
struct HintRow {
  std::string_view kind;
  NoteRoute route;
};

// The hint kinds that name their place outright; the workflow kinds and the rest are decided below.
const HintRow kHintTable[] = {
    {"goal", ToSection{"Goal", false}},
    {"state", ToSection{"Current state", false}},
    {"status", ToSection{"Current state", false}},
    {"current state", ToSection{"Current state", false}},
    {"next", ToSection{"Next up", true}},
    {"next up", ToSection{"Next up", true}},
    {"todo next", ToSection{"Next up", true}},
    {"path", ToSection{"Key places", true}},
    {"place", ToSection{"Key places", true}},
    {"places", ToSection{"Key places", true}},
    {"key places", ToSection{"Key places", true}},
    {"url", ToSection{"Links", true}},
    {"link", ToSection{"Links", true}},
    {"links", ToSection{"Links", true}},
    {"rule", ToInbox{std::string(kProposedRuleLabel)}},
    {"rules", ToInbox{std::string(kProposedRuleLabel)}},
    {"inbox", ToInbox{}},
    {"log", ToLog{}},
    {"task", ToTask{}},
    {"todo", ToTask{}},
    {"decide", ToDecision{}},
    {"decision", ToDecision{}},
};

// The part before the first colon is the kind; without a colon it is the whole hint. The table is
// asked first, so a workflow named "status" is reached by "workflow: status" and not by "status".
// For kinds in the table the part after the colon is ignored.
NoteRoute route_by_hint(std::string_view hint, const std::vector<WorkflowEntry>& workflows) {
  const std::size_t colon = hint.find(':');
  const std::string_view kind = trim_white_space(hint.substr(0, colon));
  const std::string_view name = colon == std::string_view::npos ? std::string_view() : trim_white_space(hint.substr(colon + 1));
  for (const HintRow& row : kHintTable) {
    if (row.kind == kind) return row.route;
  }
  // The named workflow need not exist yet, as add_workflow_note supplies a starting text for a
  // missing file. The name arrives lower-cased with the hint: "Workflow: Render" gives "render". A
  // bare "workflow" falls through to the lookup below.
  if ((kind == "workflow" || kind == "workflows") && !name.empty()) return ToWorkflow{std::string(name)};
  if (const WorkflowEntry* w = find_workflow_by_hint(workflows, kind)) return ToWorkflow{w->name};
  return ToInbox{};
}

NoteRoute route_by_text(std::string_view lower, const std::vector<WorkflowEntry>& workflows) {
  if (lower.starts_with("decision:")) return ToDecision{};
  if (lower.starts_with("todo") || lower.starts_with("- [ ]") || lower.starts_with("task:")) return ToTask{};
  // The blank after "always" and "never" is part of the match, so "nevertheless" does not make a
  // rule.
  if (lower.starts_with("rule:") || lower.starts_with("always ") || lower.starts_with("never ")) {
    return ToInbox{std::string(kProposedRuleLabel)};
  }
  if (const WorkflowEntry* w = find_mentioned_workflow(workflows, lower)) return ToWorkflow{w->name};
  return ToInbox{};
}

// Where a note went: the Idrel-relative path, the section, whether it was added, and for tasks and
// decisions the reply key and id.
struct Filed {
  std::string path;
  std::string section;
  // False means the text was already there; the handler then skips the write and returns no undo
  // id.
  bool added = false;
  // Refers to a string literal, so the view stays valid; empty for routes that have no id to
  // report.
  std::string_view id_key;
  std::string id;
};

// Holds references to the handler's locals, so it must not outlive that call. `pending` is moved
// from once filing is done, and the context is not to be used after that.
struct NoteContext {
  Engine& engine;
  PendingWrites& pending;
  const Caller& caller;
  const ResolvedIdrel& idrel;
  const std::string& text;  // trimmed
};

// A bullet section gets the note as one "- " line, while the others get the text as it is. Despite
// its name, section_has_line also stages the line, and returns true when it did so.
Result<Filed> file_note(const NoteContext& c, const ToSection& to) {
  const std::string line = to.bullet ? "- " + one_line(c.text) : c.text;
  const std::string path = idrel_md_path(c.idrel.id);
  auto added = section_has_line(c.engine, c.pending, path, to.name, line);
  if (!added) return fail(added.error());
  if (*added) {
    auto text = read_pending_checked(c.pending, c.engine, path);
    if (!text) return fail(text.error());
    // Measured on the overlay after the line was staged, so the count includes the new note. A
    // file exactly at the cap still passes. Refusing here is in time, since nothing has been
    // written yet.
    if (idrel_md_words(text->value_or("")) > kIdrelMdHardCap) {
      return fail(CoreError::refused(std::string(kIdrelMdFullText)));
    }
    // Called only for an added line, so a repeated note stages no change.
    if (auto ok = touch_idrel_md(c.engine, c.pending, c.idrel.id, c.caller.bot); !ok) return fail(ok.error());
  }
  return Filed{std::string(kIdrelMd), to.name, *added, {}, {}};
}

Result<Filed> file_note(const NoteContext& c, const ToWorkflow& to) {
  const std::string path = workflow_file(slugify(to.name));
  // Ends the line in a stamp such as " (2026-12-14 claude-code)"; the repeat check in
  // line_filing.cpp cuts it before comparing numbers, so another day's stamp does not make the
  // note new.
  const std::string line = fmt::format("- {} ({} {})", one_line(c.text), today(c.engine), slugify(c.caller.bot));
  auto added = add_workflow_note(c.engine, c.pending, idrel_file_path(c.idrel.id, path), line, to.name);
  if (!added) return fail(added.error());
  return Filed{path, "Notes", *added, {}, {}};
}

Result<Filed> file_note(const NoteContext& c, const ToTask&) {
  auto outcome = add_task(c.engine, c.pending, c.idrel.id, strip_note_prefix(c.text, kTaskPrefixes), std::nullopt,
                          std::nullopt, false);
  if (!outcome) return fail(outcome.error());
  // Any outcome other than `added` counts as already there, but its task id is passed on all the
  // same, so the reply can name the task.
  return Filed{std::string(kTasksMd), "Open", outcome->kind == AddTaskOutcome::Kind::added, "task_id", outcome->task_id};
}

// There is no repeat check on this route: each call that succeeds reports an added decision. The
// title is the first eight words of the text after "decision:" is cut, and the new id doubles as
// the section.
Result<Filed> file_note(const NoteContext& c, const ToDecision&) {
  const std::string decision = strip_note_prefix(c.text, kDecisionPrefixes);
  auto id = append_decision(c.engine, c.pending, c.idrel.id, c.idrel.title, c.caller.bot,
                            first_words(decision, kDecisionTitleWords), decision, kFromANote, std::nullopt);
  if (!id) return fail(id.error());
  return Filed{std::string(kDecisionsMd), *id, true, "decision_id", *id};
}

Result<Filed> file_note(const NoteContext& c, const ToLog&) {
  auto path = append_log(c.engine, c.pending, c.idrel.id, c.caller, "did", c.text);
  if (!path) return fail(path.error());
  // Skips the 4 characters of "log/" and drops the 3 of ".md": 14 - 7 leaves 7. It must be taken
  // before `path` is moved into the result.
  std::string month = path->substr(4, path->size() - 7);  // "log/2026-12.md" -> "2026-12"
  return Filed{std::move(*path), std::move(month), true, {}, {}};
}

Result<Filed> file_note(const NoteContext& c, const ToInbox& to) {
  auto added = append_inbox_item(c.engine, c.pending, c.idrel.id, c.caller, to.label, c.text);
  if (!added) return fail(added.error());
  return Filed{std::string(kInboxMd), std::string(kInboxItemsSection), *added, {}, {}};
}

}  // namespace

// The pointer returned leads into `workflows` and is valid only as long as that vector is
// unchanged; callers copy the name out of it.
const WorkflowEntry* find_workflow_by_hint(const std::vector<WorkflowEntry>& workflows, std::string_view kind) {
  const std::string slug = slugify(kind);
  for (const WorkflowEntry& w : workflows) {
    if (w.name == slug || (w.title.size() == kind.size() && ascii_iequals(w.title, kind))) return &w;
  }
  return nullptr;
}

// Plain containment without word boundaries: a workflow named "render" is found in "rendering is
// slow". The length limits keep very short names from matching almost any text. The name is
// compared as stored, so only a lower-case one can match.
const WorkflowEntry* find_mentioned_workflow(const std::vector<WorkflowEntry>& workflows,
                                             std::string_view lower_text) {
  for (const WorkflowEntry& w : workflows) {
    const std::string title = ascii_lower(w.title);
    if (title.size() > 2 && lower_text.find(title) != std::string_view::npos) return &w;
    std::string name = w.name;
    std::replace(name.begin(), name.end(), '-', ' ');
    if (name.size() >= 3 && lower_text.find(name) != std::string_view::npos) return &w;
  }
  return nullptr;
}

std::string strip_note_prefix(std::string_view text, const std::vector<std::string_view>& prefixes) {
  std::string_view t = trim_white_space(text);
  const std::string lower = ascii_lower(t);
  for (std::string_view prefix : prefixes) {
    if (lower.starts_with(prefix)) return std::string(trim_white_space(t.substr(prefix.size())));
  }
  return std::string(t);
}

NoteRoute choose_note_route(std::string_view hint, std::string_view lower_text,
                            const std::vector<WorkflowEntry>& workflows) {
  return hint.empty() ? route_by_text(lower_text, workflows) : route_by_hint(hint, workflows);
}

Result<Json> handle_idrel_note(Engine& engine, const Caller& caller, const NoteIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string text(trim_white_space(in.text));
  if (text.empty()) return fail(CoreError::invalid(std::string(kEmptyNoteText)));
  if (auto ok = check_write_text(text); !ok) return fail(ok.error());
  // The hint is stored too (a workflow's file name and heading), so it passes the same checks.
  const std::string raw_hint(trim_white_space(in.hint ? std::string_view(*in.hint) : std::string_view()));
  if (auto ok = check_write_text(raw_hint); !ok) return fail(ok.error());

  // Still empty when the workflows are listed, so the route depends on stored workflows and not on
  // staged ones.
  PendingWrites pending;
  const std::vector<WorkflowEntry> workflows = list_workflows(engine, pending, idrel->id);
  // The lower-cased copies only steer the choice; the note is filed from `text`, with its letter
  // case kept.
  const NoteRoute route = choose_note_route(ascii_lower(raw_hint), ascii_lower(text), workflows);
  const NoteContext context{engine, pending, caller, *idrel, text};
  // Each alternative of NoteRoute needs a matching file_note overload, or this does not compile.
  auto filed = std::visit([&](const auto& to) { return file_note(context, to); }, route);
  if (!filed) return fail(filed.error());

  std::optional<std::string> undo;
  if (filed->added) {
    // Staged in the same PendingWrites, so the bot's record and the note share one write and one
    // undo id. It has to come before the move on the next line.
    note_bot(engine, pending, idrel->id, caller.bot);
    auto written = guarded_write(engine, std::move(pending), caller.bot, "idrel_note", idrel->id,
                                 fmt::format("{}#{}", filed->path, filed->section), std::nullopt);
    if (!written) return fail(written.error());
    undo = std::move(*written);
  }
  // Read after the write, so the hash in the reply belongs to the stored file; for a repeated note
  // it is the hash of the file left untouched.
  const std::string stored = read_library_text(engine, idrel_file_path(idrel->id, filed->path));
  Json reply = write_reply(idrel->id, filed->path, filed->section, engine.file_hashes.short_hash(idrel_file_path(idrel->id, filed->path), stored), undo);
  reply["routed_to"] = fmt::format("{}#{}", filed->path, filed->section);
  if (!filed->added) {
    reply["already_there"] = true;
    reply["message"] = std::string(kAlreadyThereText);
  }
  if (!filed->id_key.empty()) reply[std::string(filed->id_key)] = filed->id;
  return reply;
}

}  // namespace ulvane
