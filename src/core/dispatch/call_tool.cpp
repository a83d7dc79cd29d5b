#include "core/dispatch/call_tool.hpp"

#include <fmt/format.h>

#include "core/base/json_members.hpp"
#include "core/base/secrets.hpp"
#include "core/base/text.hpp"
#include "core/library/engine.hpp"
#include "core/library/history_batch.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/ops/access_check.hpp"
#include "core/ops/call_args.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/idrel_create.hpp"
#include "core/ops/idrel_decide.hpp"
#include "core/ops/idrel_handoff.hpp"
#include "core/ops/idrel_history.hpp"
#include "core/ops/idrel_list.hpp"
#include "core/ops/idrel_note.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/read_file.hpp"
#include "core/ops/search_tool.hpp"
#include "core/ops/task_tools.hpp"
#include "core/ops/write_check.hpp"
#include "core/packs/brief_tools.hpp"
#include "core/packs/focus.hpp"
#include "core/packs/nudges.hpp"
#include "core/packs/recall.hpp"
#include "core/rollup/compress_tool.hpp"
#include "core/rollup/ingest_chat.hpp"
#include "core/tools/input_reader.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

// A result and whether it counts as the handler's: failures before the handler record no event.
struct Outcome {
  Result<Json> result;
  bool recorded = true;
  std::optional<std::string> record_name;  // the Idrel name of a positional record
};

Outcome unrecorded(CoreError e) { return Outcome{fail(std::move(e)), false, std::nullopt}; }

// The Idrel name of a record read from the positional form.
std::optional<std::string> record_idrel_name(const ToolInput& input) {
  return std::visit(
      [](const auto& in) -> std::optional<std::string> {
        using In = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<In, FocusIn>) {
          return idrel_name_of_field(in.project);
        } else if constexpr (requires { in.idrel; }) {
          return idrel_name_of_field(std::optional<std::string>(in.idrel));
        } else {
          return std::nullopt;
        }
      },
      input);
}

Result<Json> run_handler(Engine& engine, ToolId id, ToolInput& input, const Caller& caller) {
  switch (id) {
    case ToolId::idrel_list: return handle_idrel_list(engine, std::get<ListIn>(input));
    case ToolId::idrel_search: return handle_idrel_search(engine, caller, std::get<SearchIn>(input));
    case ToolId::idrel_read: return handle_idrel_read(engine, std::get<ReadIn>(input));
    case ToolId::idrel_update: return handle_idrel_update(engine, caller, std::get<UpdateIn>(input));
    case ToolId::idrel_write: return handle_idrel_write(engine, caller, std::get<WriteIn>(input));
    case ToolId::idrel_log: return handle_idrel_log(engine, caller, std::get<LogIn>(input));
    case ToolId::idrel_note: return handle_idrel_note(engine, caller, std::get<NoteIn>(input));
    case ToolId::idrel_decide: return handle_idrel_decide(engine, caller, std::get<DecideIn>(input));
    case ToolId::task_add: return handle_task_add(engine, caller, std::get<TaskAddIn>(input));
    case ToolId::task_list: return handle_task_list(engine, std::get<TaskListIn>(input));
    case ToolId::task_claim: return handle_task_claim(engine, caller, std::get<TaskClaimIn>(input));
    case ToolId::task_update: return handle_task_update(engine, caller, std::get<TaskUpdateIn>(input));
    case ToolId::task_complete: return handle_task_complete(engine, caller, std::get<TaskCompleteIn>(input));
    case ToolId::idrel_create: return handle_idrel_create(engine, caller, std::get<CreateIn>(input));
    case ToolId::idrel_brief: return handle_idrel_brief(engine, caller, std::get<BriefIn>(input));
    case ToolId::idrel_catch_up: return handle_idrel_catch_up(engine, std::get<CatchUpIn>(input));
    case ToolId::idrel_handoff: return handle_idrel_handoff(engine, caller, std::get<HandoffIn>(input));
    case ToolId::idrel_history: return handle_idrel_history(engine, std::get<HistoryIn>(input));
    case ToolId::idrel_focus: return handle_idrel_focus(engine, caller, std::get<FocusIn>(input));
    case ToolId::idrel_recall: return handle_idrel_recall(engine, std::get<RecallIn>(input));
    case ToolId::idrel_ingest_chat: return handle_idrel_ingest_chat(engine, caller, std::get<IngestIn>(input));
    case ToolId::idrel_compress: return handle_idrel_compress(engine, caller, std::get<CompressIn>(input));
    case ToolId::idrel_ping:
      return Json{{"ok", true}, {"bot", caller.bot}, {"message", fmt::format("Ulvane is connected. Hi, {}!", caller.bot)}};
  }
  return fail(CoreError::internal(fmt::format("Tool {} has no handler.", static_cast<int>(id))));
}

Outcome dispatch(Engine& engine, std::optional<ToolId> id, std::string_view tool, Json args,
                 const Caller& caller) {
  if (!id) return Outcome{fail(CoreError::not_found(fmt::format("Unknown tool '{}'.", tool))), true, std::nullopt};
  if (*id == ToolId::idrel_history) {
    // The listing must include the latest writes, so the batch goes to the history first.
    if (auto ok = commit_pending(engine); !ok) return unrecorded(ok.error());
  }
  const bool positional = args.is_array();
  auto input = read_tool_input(*id, std::move(args));
  if (!input) return unrecorded(input.error());
  std::optional<std::string> record_name;
  if (positional) {
    record_name = record_idrel_name(*input);
    if (auto ok = check_access(engine, record_name, is_write_tool(*id), caller); !ok) {
      return unrecorded(ok.error());
    }
  }
  // One rule for every text a write tool is sent, whichever of them its handler stores; refused like
  // the handler's own checks, so the refusal is recorded as they are.
  if (is_write_tool(*id)) {
    if (auto ok = check_input_secrets(*id, *input); !ok) return Outcome{fail(ok.error()), true, std::move(record_name)};
  }
  return Outcome{run_handler(engine, *id, *input, caller), true, std::move(record_name)};
}

// `sent_propose`: the call's "action" argument was exactly "propose". A proposal sent as " Propose "
// is stored all the same but shows as a read.
EventKind reply_kind(ToolId tool, bool sent_propose) {
  switch (tool) {
    case ToolId::idrel_ping: return EventKind::ping;
    case ToolId::idrel_focus: return EventKind::focus;
    case ToolId::idrel_ingest_chat: return EventKind::ingest;
    case ToolId::idrel_compress: return sent_propose ? EventKind::write : EventKind::read;
    default: return is_write_tool(tool) ? EventKind::write : EventKind::read;
  }
}

std::string reply_detail(ToolId tool, const Json& reply) {
  if (tool == ToolId::idrel_focus) {
    const std::string_view intent = json_string_member(reply, "intent");
    if (find_secret(intent)) return "(intent hidden)";
    return clip_chars(intent, 60);
  }
  if (has_json_string_member(reply, "undo_id")) return fmt::format("undo_id {}", json_string_member(reply, "undo_id"));
  return {};
}

}  // namespace

Result<Json> call_tool(Engine& engine, std::string_view tool, Json args, const Caller& caller, ReplyHints hints) {
  if (args.is_null()) args = Json::object();
  const IdrelNameScope names(engine);
  // Resolved once. An unknown name still passes the checks below, as a read tool, and fails in dispatch.
  const std::optional<ToolId> id = find_tool(tool);
  std::optional<std::string> name = idrel_name_of(args, id);
  const Json hint_args = hint_args_of(args);
  const bool sent_propose = args.is_object() && json_string_member(args, "action") == "propose";

  const bool write = id && is_write_tool(*id);
  if (write) {
    if (const auto& ro = engine.library->read_only) return fail(CoreError::locked(*ro));
    // The bot's name goes into its record and the history, as its tool arguments go into files.
    if (auto c = stored_text_control(caller.bot)) {
      return fail(CoreError::invalid(fmt::format(
          "Bad input for {}: the bot name holds control character {}; only tab, line feed and carriage return "
          "are allowed.",
          tool, control_char_name(*c))));
    }
  }
  if (auto ok = check_access(engine, name, write, caller); !ok) return fail(ok.error());

  Outcome out = dispatch(engine, id, tool, std::move(args), caller);
  if (!out.recorded) return std::move(out.result);
  if (out.record_name) name = std::move(out.record_name);

  std::optional<std::string> event_idrel;
  if (out.result && has_json_string_member(*out.result, "idrel")) {
    event_idrel = std::string(json_string_member(*out.result, "idrel"));
  } else if (name) {
    event_idrel = scrub_clip(*name, 80);
  }
  // A name outside the table is the caller's raw text: it goes into the event clipped and scrubbed.
  const std::string event_tool = id ? std::string(tool) : scrub_clip(tool, 80);
  if (out.result) {
    // Only a known tool answers with a result.
    emit_event(engine, reply_kind(*id, sent_propose), caller.bot, event_idrel, event_tool,
               reply_detail(*id, *out.result));
    if (hints == ReplyHints::add && out.result->is_object()) {
      // The hints resolve the Idrel themselves: the reply's id, else the name as the call gave it.
      std::optional<std::string> hint_idrel = has_json_string_member(*out.result, "idrel")
                                                  ? std::optional<std::string>(std::string(json_string_member(*out.result, "idrel")))
                                                  : name;
      add_nudges(engine, *id, hint_args, caller, hint_idrel, *out.result);
    }
  } else {
    const CoreError& e = out.result.error();
    emit_event(engine, e.kind == ErrorKind::conflict ? EventKind::conflict : EventKind::error, caller.bot,
               event_idrel, event_tool, scrub_detail(core_error_display(e)));
  }
  return std::move(out.result);
}

}  // namespace ulvane
