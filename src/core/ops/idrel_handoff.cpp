/*
 * Records where a bot leaves an Idrel: it replaces two sections of idrel.md, gives up the bot's
 * claims on the task board and adds a log line, all in one overlay and one guarded_write. The
 * summary and steps are checked first; then idrel.md and the board are read through the overlay,
 * changed and staged. Claims are matched by the bot's slug, which also helps pick the sessions to
 * close. Brief sessions are held in the Engine and not in the overlay, so they are closed only
 * once the write has succeeded.
 */
#include "core/ops/idrel_handoff.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/caller.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/list_builders.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/task_board_read.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/edits.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_error.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kLogSummaryChars = 200;
constexpr std::string_view kCurrentState = "Current state";
constexpr std::string_view kNextUp = "Next up";

// Gives up every Open claim held by `slug`, in board order; answers the released task ids.
std::vector<std::string> release_claims(TaskBoard& board, std::string_view slug) {
  std::vector<std::string> released;
  for (BoardEntry& e : board.open) {
    Task* t = std::get_if<Task>(&e);
    // Board entries that aren't tasks give a null pointer and are passed over. The lease's end is
    // not looked at, so a claim still on the board is released and reported even if its time has
    // run out.
    if (t == nullptr || !t->claim || t->claim->bot != slug) continue;
    t->claim.reset();
    released.push_back(task_id(t->number));
  }
  return released;
}

// The hash of Current state as stored; the empty text's hash when it cannot be read back.
std::string stored_state_hash(const Engine& engine, std::string_view path) {
  // Hashes the section the way handle_idrel_update does, so the bot can send the result back as
  // base_hash for its next edit of Current state.
  const SectionDoc doc = parse_sections(read_library_text(engine, path));
  return short_hash(section_body(doc, kCurrentState).value_or(""));
}

Json close_sessions(Engine& engine, const std::optional<std::string>& session_id, std::string_view idrel,
                    std::string_view slug) {
  std::optional<std::string_view> named;
  if (session_id) named = *session_id;
  // The list is complete before anything is erased, and the same list is what the reply reports as
  // closed.
  const std::vector<std::string> closed = sessions_to_close(engine.brief_sessions, named, idrel, slug);
  std::erase_if(engine.brief_sessions, [&](const BriefSession& s) {
    return std::find(closed.begin(), closed.end(), s.session_id) != closed.end();
  });
  return Json(closed);
}

}  // namespace

Result<Json> handle_idrel_handoff(Engine& engine, const Caller& caller, const HandoffIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;

  if (auto ok = check_write_text(in.summary); !ok) return fail(ok.error());
  // Flattened before the check, so the check sees the same text that is filed.
  const std::vector<std::string> steps = one_line_all(in.next_steps);
  for (const std::string& step : steps) {
    if (auto ok = check_write_text(step); !ok) return fail(ok.error());
  }
  // A view into in.summary, not a copy; it stays valid because the input outlives the call.
  const std::string_view summary = trim_white_space(in.summary);
  if (summary.empty()) return fail(CoreError::invalid("summary is empty. Say where things stand."));

  PendingWrites pending;
  const std::string md_path = idrel_md_path(id);
  auto old_text = read_pending_checked(pending, engine, md_path);
  if (!old_text) return fail(old_text.error());
  if (!*old_text) return fail(CoreError::not_found(fmt::format("Idrel '{}' has no idrel.md.", id)));

  SectionDoc doc = parse_sections(**old_text);
  // Both sections are replaced whole, so the summary and steps of an earlier handoff don't pile
  // up.
  set_section(doc, kCurrentState, summary, UpdateMode::Replace);
  set_section(doc, kNextUp, fmt::format("{}", fmt::join(format_items(steps), "\n")), UpdateMode::Replace);
  std::string new_text = render_sections(doc);
  // The hard cap refuses growth past it; a handoff that shortens an oversized file goes through.
  const std::size_t words = idrel_md_words(new_text);
  // Going from 1,990 to 2,010 words is refused; 2,400 to 2,300 passes although it is still over
  // the cap.
  if (words > kIdrelMdHardCap && words > idrel_md_words(**old_text)) {
    return fail(CoreError::refused("That summary would push idrel.md past its 2,000-word cap. Shorten it."));
  }
  stage_text(pending, md_path, std::move(new_text));
  // Must follow the staging above: touch_idrel_md stamps the text it finds in the overlay, and
  // staging new_text afterwards would drop the stamp.
  if (auto ok = touch_idrel_md(engine, pending, id, caller.bot); !ok) return fail(ok.error());

  const std::string slug = slugify(caller.bot);
  auto board = read_board(engine, pending, id);
  if (!board) return fail(board.error());
  const std::vector<std::string> released = release_claims(*board, slug);
  expire_leases(*board, local_time_of(read_clock(engine)));
  stage_text(pending, tasks_ref(id), render_tasks(*board));

  // The summary is clipped before the prefix is added, so "Handoff: " doesn't count towards the
  // limit.
  const std::string log_text = "Handoff: " + clip_chars(one_line(summary), kLogSummaryChars);
  if (auto rel = append_log(engine, pending, id, caller, "did", log_text); !rel) return fail(rel.error());
  note_bot(engine, pending, id, caller.bot);
  auto undo = guarded_write(engine, std::move(pending), caller.bot, "idrel_handoff", id, "Current state + Next up");
  if (!undo) return fail(undo.error());

  Json closed = close_sessions(engine, in.session_id, id, slug);
  Json reply = write_reply(id, kIdrelMd, std::string(kCurrentState), stored_state_hash(engine, md_path), *undo);
  reply["released"] = released;
  reply["sessions_closed"] = std::move(closed);
  return reply;
}

}  // namespace ulvane
