/*
 * Turns each task call into a read of one Idrel's board, a change to that board in memory and a
 * single guarded write at the end. The changing handlers resolve the Idrel, check their input,
 * load the board, alter it, stage the rendered text in a PendingWrites and hand that to
 * finish_write; a failure before that point just drops what was staged. Replies come after the
 * write because they carry the hash of the stored file. Listing only reads and filters.
 */
#include "core/ops/task_tools.hpp"

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/formats/line_reader.hpp"
#include "core/library/engine.hpp"
#include "core/library/task_board_read.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/pending_writes.hpp"
#include "core/library/bot_records.hpp"
#include "core/library/idrel_lookup.hpp"
#include "core/tools/tool_error.hpp"
#include "core/base/ascii_case.hpp"
#include "core/ops/dates.hpp"
#include "core/ops/month_log.hpp"
#include "core/ops/file_text.hpp"
#include "core/ops/write_check.hpp"
#include "core/tools/tool_inputs.hpp"

namespace ulvane {

namespace {

// Used by a claim that names no lease and by every task_update.
constexpr std::int64_t kDefaultLeaseMinutes = 60;
constexpr std::int64_t kMaxLeaseMinutes = 1440;

// The reply's hash is of tasks.md as it stands on disk after the write.
std::string stored_tasks_hash(Engine& engine, const std::string& id) {
  // Reads the file back instead of hashing the rendered board, so this must run after the guarded
  // write; earlier it would give the hash of the old text.
  return short_hash(read_library_text(engine, tasks_ref(id)));
}

// A live claim held by someone other than `slug`, if any.
std::optional<Claim> claim_of_other(const Task& task, LocalTime now, const std::string& slug) {
  // The comparison is with the stored bot name, which the claim and update handlers write as a
  // slug. Callers must therefore pass slugify(caller.bot), or a bot would be locked out by its own
  // claim.
  auto claim = live_claim(task, now);
  if (claim && claim->bot != slug) return claim;
  return std::nullopt;
}

void stage_board(PendingWrites& pending, const std::string& id, const TaskBoard& board) {
  stage_text(pending, tasks_ref(id), render_tasks(board));
}

// The caller's bookkeeping and the one guarded write that ends every changing task call.
Result<std::optional<std::string>> finish_write(Engine& engine, PendingWrites pending, const Caller& caller,
                                                const char* tool, const std::string& id,
                                                const std::string& what) {
  // Staged into the same PendingWrites as the board, so the bookkeeping and the task change land
  // in one write and are undone together.
  note_bot(engine, pending, id, caller.bot);
  // The last argument names the change being undone; none here, as these are ordinary writes. The
  // optional string that comes back goes into the reply as its undo id.
  return guarded_write(engine, std::move(pending), caller.bot, tool, id, what, std::nullopt);
}

// Carries the task's number, not a pointer, so that it stays valid wherever the board is moved;
// callers find the task again in their own board with first_open. Lease checks and new stamps both
// use the one `now`, so a call can't see a lease as running at one step and ended at the next.
struct LoadedTask {
  TaskBoard board;
  std::uint32_t number = 0;
  DateTime now;
};

// Declared early because load_own_task needs it before its definition below.
Task* first_open(TaskBoard& board, std::uint32_t number);

// Now, the board with its ended leases dropped, and the Open task the input names.
Result<LoadedTask> load_open_task(Engine& engine, const PendingWrites& pending, const std::string& id,
                                  std::string_view task_id_text) {
  LoadedTask out;
  out.now = read_clock(engine);
  auto board = read_board(engine, pending, id);
  if (!board) return fail(board.error());
  out.board = std::move(*board);
  // Done before the lookup and on the board that gets staged, so whichever changing call comes
  // next also writes the ended leases out of tasks.md.
  expire_leases(out.board, local_time_of(out.now));
  auto task = open_task(out.board, task_id_text);
  if (!task) return fail(task.error());
  out.number = (*task)->number;
  return out;
}

// As load_open_task, for the tools that may not touch another bot's live claim: refused with the
// held message while it runs.
Result<LoadedTask> load_own_task(Engine& engine, const PendingWrites& pending, const std::string& id,
                                 std::string_view task_id_text, const std::string& slug) {
  auto loaded = load_open_task(engine, pending, id, task_id_text);
  if (!loaded) return fail(loaded.error());
  // Not null: load_open_task succeeded, and it found this number through the same first_open
  // lookup. The handlers below rely on the same rule.
  const Task& task = *first_open(loaded->board, loaded->number);
  if (auto held = claim_of_other(task, local_time_of(loaded->now), slug)) {
    return fail(CoreError::refused(held_message(task, *held)));
  }
  return loaded;
}

Task* first_open(TaskBoard& board, std::uint32_t number) {
  // Entries that aren't tasks are passed over, and if a number occurs twice the first one wins.
  // The pointer is into board.open, so inserting or removing entries may invalidate it.
  for (auto& e : board.open) {
    if (auto* t = std::get_if<Task>(&e); t && t->number == number) return t;
  }
  return nullptr;
}

}  // namespace

Result<Task*> open_task(TaskBoard& board, std::string_view task_id_text) {
  auto number = parse_task_id(task_id_text);
  if (!number) return fail(number.error());
  // Open is searched first, so a number present in both sections resolves to the Open task.
  if (Task* t = first_open(board, *number)) return t;
  for (const auto& e : board.done) {
    if (const Task* t = as_task(e); t && t->number == *number) {
      // Only a checked task counts as done. An unchecked one lying in Done falls through to the
      // not-found reply.
      if (t->checked) return fail(CoreError::invalid(fmt::format("{} is already done.", task_id(*number))));
      break;
    }
  }
  return fail(CoreError::not_found(fmt::format("No task {}. Call task_list to see ids.", task_id(*number))));
}

std::string held_message(const Task& task, const Claim& claim) {
  std::string_view until = claim.until;
  std::string_view time = until;
  // Takes the text between the first and second space as the time: "2030-01-02 14:30 +01:00" gives
  // "14:30". With one space it is everything after it, and with none the whole text.
  if (const size_t first = until.find(' '); first != std::string_view::npos) {
    time = until.substr(first + 1);
    if (const size_t second = time.find(' '); second != std::string_view::npos) time = time.substr(0, second);
  }
  return fmt::format("{} is held by {} until {} ({}).", task_id(task.number), claim.bot, time, until);
}

Result<AddTaskOutcome> add_task(Engine& engine, PendingWrites& pending, const std::string& idrel_id,
                                std::string_view title, const std::optional<std::string>& detail,
                                const std::optional<std::string>& priority, bool also_done) {
  const std::string clean = task_field_text(title);
  // Tested after cleaning, so a title that cleans to nothing is refused too.
  if (clean.empty()) return fail(CoreError::invalid("Task title is empty."));
  std::string prio = "p2";
  if (priority) {
    // Case and surrounding white space don't matter: " P1 " is taken as p1. An absent priority
    // stays p2, but one given as blank is refused.
    prio = ascii_lower(trim_white_space(*priority));
    if (prio != "p1" && prio != "p2" && prio != "p3") {
      return fail(CoreError::invalid(fmt::format("Priority '{}' is not p1, p2 or p3.", prio)));
    }
  }
  auto loaded = read_board(engine, pending, idrel_id);
  if (!loaded) return fail(loaded.error());
  TaskBoard& board = *loaded;

  const SimilarityText wanted = similarity_text(clean);
  const auto similar = [&](const Task& t) { return repeats(wanted, t.title); };
  for (const auto& e : board.open) {
    // Checked tasks still standing under Open don't block a new one here; they count as completed
    // and are matched only in the also_done pass. Returning from either pass leaves `pending`
    // without a new board.
    if (const Task* t = as_task(e); t && !t->checked && similar(*t)) {
      return AddTaskOutcome{AddTaskOutcome::Kind::already_open, task_id(t->number)};
    }
  }
  if (also_done) {
    for (const auto* section : {&board.open, &board.done}) {
      for (const auto& e : *section) {
        if (const Task* t = as_task(e); t && t->checked && similar(*t)) {
          return AddTaskOutcome{AddTaskOutcome::Kind::already_done, task_id(t->number)};
        }
      }
    }
  }

  // Both sections count, so a finished task's id isn't given out again while it is on the board:
  // with 3 open and 7 done the new task is 8. An empty board starts at 1.
  std::uint32_t highest = 0;
  for (const auto* section : {&board.open, &board.done}) {
    for (const auto& e : *section) {
      if (const Task* t = as_task(e)) highest = std::max(highest, t->number);
    }
  }
  Task task;
  task.number = highest + 1;
  task.title = clean;
  task.priority = prio;
  if (detail) {
    // Each non-blank line of the detail becomes one note, without its indentation.
    for (std::string_view line : text_lines(*detail)) {
      std::string_view trimmed = trim_white_space(line);
      if (!trimmed.empty()) task.notes.emplace_back(trimmed);
    }
  }
  // The new task goes right after the last task in Open, ahead of any other entries that follow
  // it. For entries text, task, text, `at` ends as 2; with no task it stays 0 and the new one goes
  // first.
  size_t at = 0;
  for (size_t i = 0; i < board.open.size(); ++i) {
    if (as_task(board.open[i])) at = i + 1;
  }
  board.open.insert(board.open.begin() + static_cast<std::ptrdiff_t>(at), BoardEntry{task});
  stage_board(pending, idrel_id, board);
  return AddTaskOutcome{AddTaskOutcome::Kind::added, task_id(task.number)};
}

Result<Json> handle_task_add(Engine& engine, const Caller& caller, const TaskAddIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;
  if (auto ok = check_write_text(in.title); !ok) return fail(ok.error());
  if (in.detail) {
    if (auto ok = check_write_text(*in.detail); !ok) return fail(ok.error());
  }
  PendingWrites pending;
  // With also_done false, a finished task of the same title doesn't stop it being filed again, and
  // the only other outcome is already_open.
  auto outcome = add_task(engine, pending, id, in.title, in.detail, in.priority, false);
  if (!outcome) return fail(outcome.error());
  if (outcome->kind != AddTaskOutcome::Kind::added) {
    // A duplicate is a successful reply with a null undo_id, since finish_write is never reached.
    return Json{{"ok", true},
                {"idrel", id},
                {"duplicate", true},
                {"task_id", outcome->task_id},
                {"undo_id", nullptr},
                {"message", fmt::format("Already open as {}; nothing added.", outcome->task_id)}};
  }
  auto undo = finish_write(engine, std::move(pending), caller, "task_add", id,
                           fmt::format("{} {}", outcome->task_id, in.title));
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, std::string(kTasksMd), std::string("Open"), stored_tasks_hash(engine, id), *undo);
  reply["task_id"] = outcome->task_id;
  return reply;
}

Result<Json> handle_task_list(Engine& engine, const TaskListIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  // Lowercased but not trimmed, so "Done" works and " done" is refused.
  const std::string status = in.status ? ascii_lower(*in.status) : std::string("open");
  if (status != "open" && status != "claimed" && status != "done" && status != "all") {
    return fail(CoreError::invalid("status must be open, claimed, done or all."));
  }
  const DateTime now = read_clock(engine);
  PendingWrites pending;
  auto board = read_board_for_reading(engine, pending, idrel->id);
  if (!board) return fail(board.error());
  Json tasks = Json::array();
  for (const auto* section : {&board->open, &board->done}) {
    for (const auto& e : *section) {
      // task_json applies the status filter: entries for which it returns nothing are left out of
      // both the list and the count.
      if (auto j = task_json(e, local_time_of(now), status)) tasks.push_back(std::move(*j));
    }
  }
  // Taken before `tasks` is moved into the reply.
  const size_t count = tasks.size();
  return Json{{"ok", true}, {"idrel", idrel->id}, {"status", status}, {"count", count}, {"tasks", std::move(tasks)}};
}

Result<Json> handle_task_claim(Engine& engine, const Caller& caller, const TaskClaimIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;
  const std::int64_t lease = in.lease_minutes.value_or(kDefaultLeaseMinutes);
  if (lease < 1 || lease > kMaxLeaseMinutes) {
    // The text spells out kMaxLeaseMinutes, so the two must change together.
    return fail(CoreError::invalid("lease_minutes must be between 1 and 1440."));
  }
  PendingWrites pending;
  // Uses load_open_task, not load_own_task, because a held task must get the structured reply
  // below instead of an error.
  auto loaded = load_open_task(engine, pending, id, in.task_id);
  if (!loaded) return fail(loaded.error());
  Task& task = *first_open(loaded->board, loaded->number);
  const std::string tid = task_id(task.number);
  const std::string slug = slugify(caller.bot);
  if (auto held = claim_of_other(task, local_time_of(loaded->now), slug)) {
    return Json{{"ok", false},           {"idrel", id},          {"task_id", tid},
                {"held_by", held->bot}, {"until", held->until}, {"message", held_message(task, *held)}};
  }
  const std::string until = minutes_after(loaded->now, lease);
  // Replaces the caller's own running claim as well, so claiming again can lengthen or shorten the
  // lease.
  task.claim = Claim{slug, until};
  stage_board(pending, id, loaded->board);
  auto undo = finish_write(engine, std::move(pending), caller, "task_claim", id,
                           fmt::format("{} until {}", tid, until));
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, std::string(kTasksMd), tid, stored_tasks_hash(engine, id), *undo);
  reply["task_id"] = tid;
  reply["claimed_by"] = slug;
  reply["until"] = until;
  return reply;
}

Result<Json> handle_task_update(Engine& engine, const Caller& caller, const TaskUpdateIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;
  if (auto ok = check_write_text(in.note); !ok) return fail(ok.error());
  const std::string note = one_line(in.note);
  if (note.empty()) return fail(CoreError::invalid("note is empty."));
  const std::string slug = slugify(caller.bot);
  PendingWrites pending;
  auto loaded = load_own_task(engine, pending, id, in.task_id, slug);
  if (!loaded) return fail(loaded.error());
  Task& task = *first_open(loaded->board, loaded->number);
  const std::string tid = task_id(task.number);
  // Counted from now whatever the earlier lease was: an update made 10 minutes into a 1440-minute
  // claim leaves 60 minutes. An unclaimed task becomes the caller's.
  const std::string until = minutes_after(loaded->now, kDefaultLeaseMinutes);
  task.claim = Claim{slug, until};
  task.notes.push_back(fmt::format("- {} {}: {}", minutes_text(loaded->now), slug, note));
  stage_board(pending, id, loaded->board);
  auto undo = finish_write(engine, std::move(pending), caller, "task_update", id,
                           fmt::format("{}: {}", tid, clip_chars(note, 60)));
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, std::string(kTasksMd), tid, stored_tasks_hash(engine, id), *undo);
  reply["task_id"] = tid;
  reply["until"] = until;
  return reply;
}

Result<Json> handle_task_complete(Engine& engine, const Caller& caller, const TaskCompleteIn& in) {
  auto idrel = resolve_idrel(engine, in.idrel);
  if (!idrel) return fail(idrel.error());
  const std::string& id = idrel->id;
  if (auto ok = check_write_text(in.result); !ok) return fail(ok.error());
  // Unlike an update's note, the result may be empty; the log line then ends after the title.
  const std::string result = one_line(in.result);
  const std::string slug = slugify(caller.bot);
  PendingWrites pending;
  auto loaded = load_own_task(engine, pending, id, in.task_id, slug);
  if (!loaded) return fail(loaded.error());
  const Task& task = *first_open(loaded->board, loaded->number);
  // Taken before complete_task changes the board that `task` refers into; from there on the title
  // comes from `done`.
  const std::string tid = task_id(task.number);
  auto done = complete_task(loaded->board, loaded->number,
                            fmt::format("done {} by {}", date_text(loaded->now), slug), result);
  // The number was found in Open just above, so a miss here is an internal error and not the
  // caller's mistake.
  if (!done) return fail(CoreError::internal("Task vanished while completing."));
  stage_board(pending, id, loaded->board);
  const std::string line = result.empty() ? fmt::format("Completed {} {}", tid, done->title)
                                          : fmt::format("Completed {} {}: {}", tid, done->title, result);
  // Staged beside the board, so a failure here leaves the task open, and one undo takes back both
  // the move and the log line.
  auto logged = append_log(engine, pending, id, caller, "did", line);
  if (!logged) return fail(logged.error());
  auto undo = finish_write(engine, std::move(pending), caller, "task_complete", id, tid + " done");
  if (!undo) return fail(undo.error());
  Json reply = write_reply(id, std::string(kTasksMd), std::string("Done"), stored_tasks_hash(engine, id), *undo);
  reply["task_id"] = tid;
  reply["released"] = true;
  return reply;
}

}  // namespace ulvane
