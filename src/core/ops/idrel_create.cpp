/*
 * Builds a new Idrel's files in one overlay and commits them with a single guarded_write. The
 * title, goal and folder are flattened and checked, and the title must not resolve to an existing
 * Idrel; only then is an id taken and the overlay filled. The log line and the bot's record join
 * the same overlay, so a log step that fails returns before the write. The reply's hash comes from
 * idrel.md read back afterwards.
 */
#include "core/ops/idrel_create.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/decisions.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/idrel_template.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {
constexpr std::string_view kFirstTasks = "## Open\n## Done\n";
}  // namespace

Result<Json> handle_idrel_create(Engine& engine, const Caller& caller, const CreateIn& in) {
  const std::string title = one_line(in.title);
  if (title.empty()) return fail(CoreError::invalid("title is empty."));
  const std::string goal = one_line(in.goal.value_or(""));
  const std::string folder = one_line(in.folder.value_or(""));
  for (const std::string* text : {&title, &goal, &folder}) {
    if (auto ok = check_write_text(*text); !ok) return fail(ok.error());
  }
  // Success is the error case here: a title that already resolves would leave two Idrels answering
  // to one name.
  if (auto existing = resolve_idrel(engine, title)) {
    return fail(CoreError::invalid(
        fmt::format("An Idrel named '{}' already exists (id {}).", title, existing->id)));
  }
  const auto root = engine.root();
  const std::string id = new_idrel_id(root, title);
  // One reading gives both the date and the stamp in idrel.md, so the two agree even around
  // midnight.
  const DateTime now = read_clock(engine);

  PendingWrites pending;
  stage_text(pending, idrel_md_path(id),
             new_idrel_md(id, title, goal, folder, date_text(now), stamp_text(now), slugify(caller.bot)));
  stage_text(pending, tasks_ref(id), std::string(kFirstTasks));
  stage_text(pending, decisions_path(id), new_decisions_text(title));
  stage_text(pending, inbox_path(id), std::string(kInboxTemplate));
  auto logged = append_log(engine, pending, id, caller, "did", fmt::format("Created Idrel '{}'", title));
  if (!logged) return fail(logged.error());
  note_bot(engine, pending, id, caller.bot);
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_create", id, title, std::nullopt);
  if (!undo) return fail(undo.error());

  // If the file can't be read back the call still succeeds, and the reply then carries the hash of
  // the empty text.
  const std::string stored = read_library_text(engine, idrel_md_path(id));
  Json reply = write_reply(id, std::string(kIdrelMd), std::nullopt, short_hash(stored), *undo);
  reply["title"] = title;
  return reply;
}

}  // namespace ulvane
