// Internal: the member list of every record, in declaration order, shared by the reader and the
// schema builder so that the two can never disagree. Declaration order is the order of positions in
// the array form, of the search for missing required members and of the schema's "required" list.
#pragma once

#include <array>
#include <utility>
#include <string_view>
#include <variant>

#include "core/tools/chat_summary.hpp"
#include "core/tools/tool_inputs.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane::detail {

// Decides how a left-out member is treated, in the reader and in the schema: required puts the
// name in "required", optional widens the type with null, and empty_when_absent gives the default
// [] without allowing null.
enum class Presence : std::uint8_t {
  required,           // must be given; null is refused
  optional,           // may be left out or null, then holds no value
  empty_when_absent,  // may be left out (an empty list); null is refused
};

// Every kind of member value a record may hold.
template <class R>
using FieldPtr = std::variant<std::string R::*, std::optional<std::string> R::*,
                              std::optional<std::uint64_t> R::*, std::optional<std::int64_t> R::*,
                              std::vector<std::string> R::*, std::vector<DecisionItem> R::*,
                              std::vector<TaskItem> R::*, std::vector<WorkflowItem> R::*,
                              ChatSummary R::*, std::optional<std::map<std::string, std::string>> R::*,
                              std::optional<Refs> R::*, Steps R::*>;

// One member of record R. The views are kept in compile-time tables and handed out by
// tool_input_member_names, so they have to point at string literals or other static text.
template <class R>
struct Field {
  std::string_view name;         // JSON member name
  Presence presence;
  std::string_view description;  // empty: the member has no description
  // The alternative held gives the member's kind, so no separate tag can drift from the C++ type.
  // A new kind needs an entry in FieldPtr and a KindSchema specialization.
  FieldPtr<R> ptr;
  // The schema builder and tool_input_member_names use `name` alone, so an alias is accepted
  // without being announced.
  std::string_view alias = {};   // a second accepted name (only `project` of FocusIn has one)
};

// name: the record's name in "struct <name>" texts; tool: the tool that takes it (tool inputs only).
template <class R>
struct RecordInfo;

// A record can be read and described only with a specialization like this one, because the primary
// template has no body.
template <>
struct RecordInfo<ListIn> {
  static constexpr std::string_view name = "ListIn";
  // Compared at compile time with the tool table's entry at the same index as the record in
  // ToolInput.
  static constexpr std::string_view tool = "idrel_list";
  using F = Field<ListIn>;
  // With its sole member optional, this record can be filled from {} and from null arguments,
  // which parse_tool_arguments turns into {}.
  static constexpr std::array<F, 1> fields{{
      F{"status", Presence::optional, "active (default), archived or all.", &ListIn::status},
  }};
};

template <>
struct RecordInfo<BriefIn> {
  static constexpr std::string_view name = "BriefIn";
  static constexpr std::string_view tool = "idrel_brief";
  using F = Field<BriefIn>;
  // The count has to match the entries. One too small does not compile, but one too large does:
  // the spare entry is a required member with an empty name and a null member pointer.
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, "Idrel id (slug) or title, case-insensitive.", &BriefIn::idrel},
      F{"focus", Presence::optional, "Optional topic to pull matching sections into the brief.", &BriefIn::focus},
      F{"max_tokens", Presence::optional, "Token budget (default 1200, max 4000).", &BriefIn::max_tokens},
  }};
};

template <>
struct RecordInfo<SearchIn> {
  static constexpr std::string_view name = "SearchIn";
  static constexpr std::string_view tool = "idrel_search";
  using F = Field<SearchIn>;
  // Here `query` is position 0 and `idrel` position 1, while ReadIn puts the Idrel first, so the
  // array form ["stills", "demo"] looks for stills in demo.
  static constexpr std::array<F, 4> fields{{
      F{"query", Presence::required, {}, &SearchIn::query},
      F{"idrel", Presence::optional, "Limit to one Idrel (id or title).", &SearchIn::idrel},
      F{"kind", Presence::optional, "any (default), workflow, decision, log or task.", &SearchIn::kind},
      F{"limit", Presence::optional, "Max results (default 8).", &SearchIn::limit},
  }};
};

template <>
struct RecordInfo<ReadIn> {
  static constexpr std::string_view name = "ReadIn";
  static constexpr std::string_view tool = "idrel_read";
  using F = Field<ReadIn>;
  // With both `idrel` and `path` missing, the error names `idrel`, since the search goes down this
  // list.
  static constexpr std::array<F, 4> fields{{
      F{"idrel", Presence::required, {}, &ReadIn::idrel},
      F{"path", Presence::required, "File path inside the Idrel, e.g. idrel.md, tasks.md, workflows/render.md.", &ReadIn::path},
      F{"section", Presence::optional, "Optional '## Section' title to read just that section.", &ReadIn::section},
      F{"lines", Presence::optional, "Optional line range like \"1-40\" (1-based, inclusive).", &ReadIn::lines},
  }};
};

template <>
struct RecordInfo<NoteIn> {
  static constexpr std::string_view name = "NoteIn";
  static constexpr std::string_view tool = "idrel_note";
  using F = Field<NoteIn>;
  // An empty description leaves the key out of the schema, so `idrel` and `text` are described by
  // their type alone.
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &NoteIn::idrel},
      F{"text", Presence::required, {}, &NoteIn::text},
      F{"hint", Presence::optional, "Where it belongs, e.g. \"state\", \"next\", \"rule\", \"workflow: render\", \"task\", \"decision\".", &NoteIn::hint},
  }};
};

template <>
struct RecordInfo<UpdateIn> {
  static constexpr std::string_view name = "UpdateIn";
  static constexpr std::string_view tool = "idrel_update";
  using F = Field<UpdateIn>;
  // All six are required, `base_hash` too, so an edit cannot be sent without a hash. WriteIn asks
  // for one only when a file is replaced, so it is optional there.
  static constexpr std::array<F, 6> fields{{
      F{"idrel", Presence::required, {}, &UpdateIn::idrel},
      F{"path", Presence::required, {}, &UpdateIn::path},
      F{"section", Presence::required, "The '## Section' title to edit (created if missing).", &UpdateIn::section},
      F{"content", Presence::required, {}, &UpdateIn::content},
      F{"mode", Presence::required, "replace, append or prepend.", &UpdateIn::mode},
      F{"base_hash", Presence::required, "The hash idrel_read returned for this section (or the whole file).", &UpdateIn::base_hash},
  }};
};

template <>
struct RecordInfo<WriteIn> {
  static constexpr std::string_view name = "WriteIn";
  static constexpr std::string_view tool = "idrel_write";
  using F = Field<WriteIn>;
  // The rule that a path lies under workflows/ is in the description only: the schema states no
  // pattern, and a path elsewhere still fits it.
  static constexpr std::array<F, 4> fields{{
      F{"idrel", Presence::required, {}, &WriteIn::idrel},
      F{"path", Presence::required, "Must be under workflows/, e.g. workflows/render-stills.md.", &WriteIn::path},
      F{"content", Presence::required, {}, &WriteIn::content},
      F{"base_hash", Presence::optional, "File hash from idrel_read when replacing an existing file.", &WriteIn::base_hash},
  }};
};

template <>
struct RecordInfo<LogIn> {
  static constexpr std::string_view name = "LogIn";
  static constexpr std::string_view tool = "idrel_log";
  using F = Field<LogIn>;
  // `refs` may be one text or a list. Its kind is a union, so null is added by wrapping it in
  // another anyOf, and as the exception among optional members it gets no default.
  static constexpr std::array<F, 4> fields{{
      F{"idrel", Presence::required, {}, &LogIn::idrel},
      F{"text", Presence::required, {}, &LogIn::text},
      F{"kind", Presence::optional, "did (default), found, blocked or asked.", &LogIn::kind},
      F{"refs", Presence::optional, "Related ids or paths, e.g. [\"T-014\", \"workflows/render.md\"].", &LogIn::refs},
  }};
};

template <>
struct RecordInfo<DecideIn> {
  static constexpr std::string_view name = "DecideIn";
  static constexpr std::string_view tool = "idrel_decide";
  using F = Field<DecideIn>;
  // `why` must be given here, while a decision inside a chat summary may omit it (see
  // DecisionItem::Full).
  static constexpr std::array<F, 5> fields{{
      F{"idrel", Presence::required, {}, &DecideIn::idrel},
      F{"title", Presence::required, {}, &DecideIn::title},
      F{"decision", Presence::required, {}, &DecideIn::decision},
      F{"why", Presence::required, {}, &DecideIn::why},
      F{"supersedes", Presence::optional, "Older decision id this replaces, e.g. D-005.", &DecideIn::supersedes},
  }};
};

template <>
struct RecordInfo<TaskAddIn> {
  static constexpr std::string_view name = "TaskAddIn";
  static constexpr std::string_view tool = "task_add";
  using F = Field<TaskAddIn>;
  static constexpr std::array<F, 4> fields{{
      F{"idrel", Presence::required, {}, &TaskAddIn::idrel},
      F{"title", Presence::required, {}, &TaskAddIn::title},
      F{"detail", Presence::optional, {}, &TaskAddIn::detail},
      F{"priority", Presence::optional, "p1, p2 (default) or p3.", &TaskAddIn::priority},
  }};
};

template <>
struct RecordInfo<TaskListIn> {
  static constexpr std::string_view name = "TaskListIn";
  static constexpr std::string_view tool = "task_list";
  using F = Field<TaskListIn>;
  // The default named in the text is not the schema's, which is null: a missing `status` arrives
  // as no value, and choosing open is up to the code that takes the record.
  static constexpr std::array<F, 2> fields{{
      F{"idrel", Presence::required, {}, &TaskListIn::idrel},
      F{"status", Presence::optional, "open (default, includes claimed), claimed, done or all.", &TaskListIn::status},
  }};
};

template <>
struct RecordInfo<TaskClaimIn> {
  static constexpr std::string_view name = "TaskClaimIn";
  static constexpr std::string_view tool = "task_claim";
  using F = Field<TaskClaimIn>;
  // The limit of 1440 is prose too. The schema has no "maximum", so a larger number still fits it.
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &TaskClaimIn::idrel},
      F{"task_id", Presence::required, {}, &TaskClaimIn::task_id},
      F{"lease_minutes", Presence::optional, "Lease length in minutes (default 60, max 1440).", &TaskClaimIn::lease_minutes},
  }};
};

template <>
struct RecordInfo<TaskUpdateIn> {
  static constexpr std::string_view name = "TaskUpdateIn";
  static constexpr std::string_view tool = "task_update";
  using F = Field<TaskUpdateIn>;
  // ["demo", "T-014", "rendered"] fits this record and TaskCompleteIn alike; only the meaning of
  // the third position differs, so a mix-up of the two would go unnoticed by the kind checks.
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &TaskUpdateIn::idrel},
      F{"task_id", Presence::required, {}, &TaskUpdateIn::task_id},
      F{"note", Presence::required, {}, &TaskUpdateIn::note},
  }};
};

template <>
struct RecordInfo<TaskCompleteIn> {
  static constexpr std::string_view name = "TaskCompleteIn";
  static constexpr std::string_view tool = "task_complete";
  using F = Field<TaskCompleteIn>;
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &TaskCompleteIn::idrel},
      F{"task_id", Presence::required, {}, &TaskCompleteIn::task_id},
      F{"result", Presence::required, {}, &TaskCompleteIn::result},
  }};
};

template <>
struct RecordInfo<HandoffIn> {
  static constexpr std::string_view name = "HandoffIn";
  static constexpr std::string_view tool = "idrel_handoff";
  using F = Field<HandoffIn>;
  static constexpr std::array<F, 4> fields{{
      F{"idrel", Presence::required, {}, &HandoffIn::idrel},
      F{"summary", Presence::required, "Where things stand now (becomes \"Current state\").", &HandoffIn::summary},
      F{"next_steps", Presence::required, "Becomes \"Next up\".", &HandoffIn::next_steps},
      F{"session_id", Presence::optional, {}, &HandoffIn::session_id},
  }};
};

template <>
struct RecordInfo<CreateIn> {
  static constexpr std::string_view name = "CreateIn";
  static constexpr std::string_view tool = "idrel_create";
  using F = Field<CreateIn>;
  static constexpr std::array<F, 3> fields{{
      F{"title", Presence::required, {}, &CreateIn::title},
      F{"goal", Presence::optional, {}, &CreateIn::goal},
      F{"folder", Presence::optional, "Linked project folder (stored as text; Ulvane does not touch it).", &CreateIn::folder},
  }};
};

template <>
struct RecordInfo<HistoryIn> {
  static constexpr std::string_view name = "HistoryIn";
  static constexpr std::string_view tool = "idrel_history";
  using F = Field<HistoryIn>;
  // `path` sits between the other two, so the array form needs a null there to give a limit alone:
  // ["demo", null, 5].
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &HistoryIn::idrel},
      F{"path", Presence::optional, "Only changes touching this file.", &HistoryIn::path},
      F{"limit", Presence::optional, "Default 10.", &HistoryIn::limit},
  }};
};

template <>
struct RecordInfo<IngestIn> {
  static constexpr std::string_view name = "IngestIn";
  static constexpr std::string_view tool = "idrel_ingest_chat";
  using F = Field<IngestIn>;
  // `summary` is a record inside a record: its schema is built by record_schema<ChatSummary> and
  // written in place under this member. It counts as required although none of its own members is,
  // so {} is a valid summary and null is not.
  static constexpr std::array<F, 5> fields{{
      F{"idrel", Presence::required, {}, &IngestIn::idrel},
      F{"summary", Presence::required, "Your own summary of this conversation.", &IngestIn::summary},
      F{"transcript", Presence::optional, "Raw transcript, only if the user asked to keep it (max 2 MB). Stored scrubbed and zipped.", &IngestIn::transcript},
      F{"source", Presence::optional, "Where the chat came from, e.g. \"Claude Code\".", &IngestIn::source},
      F{"title", Presence::optional, "Short chat title.", &IngestIn::title},
  }};
};

template <>
struct RecordInfo<CatchUpIn> {
  static constexpr std::string_view name = "CatchUpIn";
  static constexpr std::string_view tool = "idrel_catch_up";
  using F = Field<CatchUpIn>;
  // `for` is a C++ keyword, so the member is called for_; the JSON name is the string here and can
  // differ from it.
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, {}, &CatchUpIn::idrel},
      F{"for", Presence::optional, "bot (default) or paste.", &CatchUpIn::for_},
      F{"max_tokens", Presence::optional, "Token budget (default 1500, max 4000).", &CatchUpIn::max_tokens},
  }};
};

template <>
struct RecordInfo<PingIn> {
  static constexpr std::string_view name = "PingIn";
  static constexpr std::string_view tool = "idrel_ping";
  using F = Field<PingIn>;
  // With no entries the loops over the list do nothing, and the schema comes out equal to
  // empty_object_schema().
  static constexpr std::array<F, 0> fields{};
};

template <>
struct RecordInfo<RecallIn> {
  static constexpr std::string_view name = "RecallIn";
  static constexpr std::string_view tool = "idrel_recall";
  using F = Field<RecallIn>;
  static constexpr std::array<F, 3> fields{{
      F{"idrel", Presence::required, "Idrel id (slug) or title, case-insensitive.", &RecallIn::idrel},
      F{"task", Presence::required, "What you are about to do, in a sentence (e.g. \"render the turnaround for the new head\").", &RecallIn::task},
      F{"limit", Presence::optional, "Max decisions, gotchas and log lines each (default 5).", &RecallIn::limit},
  }};
};

template <>
struct RecordInfo<FocusIn> {
  static constexpr std::string_view name = "FocusIn";
  static constexpr std::string_view tool = "idrel_focus";
  using F = Field<FocusIn>;
  // An optional member stands before two required ones. In the array form position 0 is still
  // `project`, so null has to hold its place: [null, "fix the render", "helper", null]. The fifth
  // value of the first entry is the alias, which lets an object say "idrel" as other records do;
  // the schema shows `project` alone.
  static constexpr std::array<F, 4> fields{{
      F{"project", Presence::optional, "Idrel id (slug) or title, case-insensitive. Optional: without it Ulvane uses your current project (this session's Idrel, your claimed task's Idrel, or the only Idrel) and asks you to name one if that is unclear.", &FocusIn::project, "idrel"},
      F{"intent", Presence::required, "The user's prompt or your stated intent for this turn, in a sentence or two.", &FocusIn::intent},
      F{"bot", Presence::required, "Your bot name (the same name you use with Ulvane, e.g. \"Claude Code\").", &FocusIn::bot},
      F{"max_tokens", Presence::optional, "Token budget for the pack (default 700, min 120, max 1500; tokens = characters / 4). Anything left out to fit is named in the pack and in `trimmed`.", &FocusIn::max_tokens},
  }};
};

template <>
struct RecordInfo<CompressIn> {
  static constexpr std::string_view name = "CompressIn";
  static constexpr std::string_view tool = "idrel_compress";
  using F = Field<CompressIn>;
  // Which of the later members matter depends on `action`, a link this table has no way to
  // express, so they are all optional. `summaries` is a map and gets the type ["object", "null"]
  // with text values.
  static constexpr std::array<F, 5> fields{{
      F{"idrel", Presence::required, "Idrel id (slug) or title, case-insensitive.", &CompressIn::idrel},
      F{"action", Presence::optional, "preview (default), propose or expand.", &CompressIn::action},
      F{"plan_id", Presence::optional, "From the preview (propose only).", &CompressIn::plan_id},
      F{"summaries", Presence::optional, "propose: {group id from the preview: your short summary of that group}.", &CompressIn::summaries},
      F{"roll_id", Presence::optional, "expand: the roll id (R-...) from log/summary.md.", &CompressIn::roll_id},
  }};
};

// Has no `tool`, being nested in IngestIn and not an alternative of ToolInput; the order check
// below would not compile on it.
template <>
struct RecordInfo<ChatSummary> {
  static constexpr std::string_view name = "ChatSummary";
  using F = Field<ChatSummary>;
  // A left-out list and a null differ here: without `tasks` the record has an empty list, while
  // "tasks": null is refused. `state` takes both as no value.
  static constexpr std::array<F, 6> fields{{
      F{"state", Presence::optional, "A few sentences on where things stand (the first 500 words go in Current state; a longer one is also filed whole in the log). Every list below is filed in full (up to 300 decisions, 300 tasks, 60 workflows, 500 log lines and 200 questions per call).", &ChatSummary::state},
      F{"decisions", Presence::empty_when_absent, {}, &ChatSummary::decisions},
      F{"tasks", Presence::empty_when_absent, {}, &ChatSummary::tasks},
      F{"workflows", Presence::empty_when_absent, {}, &ChatSummary::workflows},
      F{"log", Presence::empty_when_absent, {}, &ChatSummary::log},
      F{"questions", Presence::empty_when_absent, {}, &ChatSummary::questions},
  }};
};

// The name is that of the outer item, as read_item puts it into the message for a value that fits
// neither shape.
template <>
struct RecordInfo<DecisionItem::Full> {
  static constexpr std::string_view name = "DecisionItem";
  using R = DecisionItem::Full;
  using F = Field<R>;
  // `title` comes first but is optional, so "required" holds `decision` alone. Positions do not
  // count for the item shapes, because read_item lets only objects through.
  static constexpr std::array<F, 3> fields{{
      F{"title", Presence::optional, {}, &R::title},
      F{"decision", Presence::required, {}, &R::decision},
      F{"why", Presence::optional, {}, &R::why},
  }};
};

template <>
struct RecordInfo<TaskItem::Full> {
  static constexpr std::string_view name = "TaskItem";
  using R = TaskItem::Full;
  using F = Field<R>;
  // Here `title` is the required one, the reverse of DecisionItem: {"title": "Render"} is a full
  // task but not a full decision.
  static constexpr std::array<F, 3> fields{{
      F{"title", Presence::required, {}, &R::title},
      F{"detail", Presence::optional, {}, &R::detail},
      F{"priority", Presence::optional, {}, &R::priority},
  }};
};

template <>
struct RecordInfo<WorkflowItem::Full> {
  static constexpr std::string_view name = "WorkflowItem";
  using R = WorkflowItem::Full;
  using F = Field<R>;
  // `steps` accepts a text or a list. With {"name": "render", "steps": 3} the object form fails,
  // the value is no string either, and the message names WorkflowItem, not Steps.
  static constexpr std::array<F, 2> fields{{
      F{"name", Presence::required, {}, &R::name},
      F{"steps", Presence::required, {}, &R::steps},
  }};
};

// ToolInput holds the records in tool-table order; a record out of place would read one tool's
// arguments into another tool's record.
template <std::size_t... I>
constexpr bool records_in_table_order(std::index_sequence<I...>) {
  return ((RecordInfo<std::variant_alternative_t<I, ToolInput>>::tool == TOOLS[I].name) && ...);
}
// The counts are compared as well because the next check walks kToolCount indices only: an extra
// record at the end of ToolInput would escape it.
static_assert(std::variant_size_v<ToolInput> == kToolCount);
// The tables in the reader and the schema builder use the tool id as an index into ToolInput, and
// this keeps a wrong pairing from compiling.
static_assert(records_in_table_order(std::make_index_sequence<kToolCount>{}));

}  // namespace ulvane::detail
