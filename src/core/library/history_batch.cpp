#include "core/library/history_batch.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/guarded_write.hpp"
#include "core/store/commit_message.hpp"
#include "core/tools/tool_table.hpp"

namespace ulvane {

namespace {

bool older_than_window(const Engine& engine, MonoTime since, MonoTime now) {
  return now > since && now - since >= engine.options.batch_window;
}

void note(std::string_view what, const CoreError& error) {
  std::string line = fmt::format("ulvane: {}{}\n", what, core_error_display(error));
  std::fputs(line.c_str(), stderr);
}

}  // namespace

bool batch_blocks_write(const Engine& engine, std::string_view bot, std::optional<std::string_view> idrel,
                        MonoTime now) {
  if (!engine.batch) return false;
  const HistoryBatch& b = *engine.batch;
  if (b.bot != bot) return true;
  // A roll-up's write is committed alone, so expansion finds exactly its changes in one commit; a
  // failed commit of it is retried alone too.
  if (std::find(b.tools.begin(), b.tools.end(), tool_def(ToolId::idrel_compress).name) != b.tools.end()) return true;
  if (b.idrel.has_value() != idrel.has_value() || (idrel && *b.idrel != *idrel)) return true;
  if (older_than_window(engine, b.first_write, now) || older_than_window(engine, b.last_write, now)) return true;
  return b.undo_ids.size() >= engine.options.batch_max_writes;
}

std::string batch_commit_message(const HistoryBatch& b) {
  return commit_message(CommitWrites{b.bot, b.idrel, b.lines, b.tools, std::vector<std::string>(b.paths.begin(), b.paths.end()),
                                     b.undo_ids});
}

Status commit_pending(Engine& engine) {
  if (!engine.batch) return {};
  auto history = engine_history(engine);
  if (!history) return fail(history.error());
  const HistoryBatch& b = *engine.batch;
  std::string message = batch_commit_message(b);
  DateTime now = engine.library->clock->now();
  std::vector<std::string> paths(b.paths.begin(), b.paths.end());
  // A file changed since this batch wrote it (its stamp moved) is committed as the disk has it.
  History::KnownTexts known;
  for (const auto& [path, w] : b.written) {
    auto file = join_library_path(engine.root(), path);
    if (!file) continue;
    if (platform::file_stamp(*file) == w.stamp) known.emplace(path, w.bytes);
  }
  if (auto fault = engine.injected_fault("commit", "")) return fail(*fault);
  auto commit = (*history)->commit_paths(paths, b.bot, b.bot_slug, message, now.unix_seconds,
                                             now.offset_seconds / 60, &known);
  if (!commit) return fail(commit.error());
  crash_point(engine.options.crash, "commit:before-id");
  if (!engine.journal) return fail(CoreError::internal("Undo journal is not open."));
  if (auto ok = engine.journal->set_commit_id(b.undo_ids, *commit); !ok) return fail(ok.error());
  engine.compaction_due = true;
  engine.batch.reset();
  engine.commit_retry_at.reset();
  engine.commit_backoff = std::chrono::milliseconds{0};
  return {};
}

void flush_history_now(Engine& engine) { (void)commit_or_retry_later(engine); }

Status commit_or_retry_later(Engine& engine) {
  Status st = commit_pending(engine);
  if (st) return st;
  note("history commit postponed: ", st.error());
  engine.commit_backoff = engine.commit_backoff.count() == 0
                              ? engine.options.commit_retry_first
                              : std::min(engine.commit_backoff * 2, engine.options.commit_retry_max);
  engine.commit_retry_at = engine.monotonic_now() + engine.commit_backoff;
  return st;
}

void compact_journal_now(Engine& engine) {
  if (!has_history(engine) || !engine.journal) {
    engine.compaction_due = false;
    return;
  }
  engine.compaction_stepped = engine.monotonic_now();
  // The History opens only when a committed write still holds texts to move into it.
  auto more = engine.journal->compact_journal(kCompactStep, [&](std::string_view bytes) -> Result<std::string> {
    auto history = engine_history(engine);
    if (!history) return fail(history.error());
    return (*history)->store_blob(bytes);
  });
  if (more) {
    engine.compaction_due = *more;
    return;
  }
  note("undo journal compaction postponed: ", more.error());
  engine.compaction_due = false;
}

WriterWait writer_wait(const Engine& engine) {
  if (engine.batch) {
    MonoTime deadline = std::min(engine.batch->first_write, engine.batch->last_write) + engine.options.batch_window;
    if (engine.commit_retry_at) deadline = std::max(deadline, *engine.commit_retry_at);
    return {WriterWait::until, deadline};
  }
  if (engine.compaction_due && engine.journal) {
    const MonoTime now = engine.monotonic_now();
    if (engine.last_job_end && engine.compaction_stepped) {
      const MonoTime quiet_end = *engine.last_job_end + engine.options.compaction_quiet;
      const MonoTime patience_end = *engine.compaction_stepped + engine.options.compaction_patience;
      if (now < quiet_end && now < patience_end) return {WriterWait::until, std::min(quiet_end, patience_end)};
    }
    return {WriterWait::poll, {}};
  }
  return {WriterWait::forever, {}};
}

void writer_idle(Engine& engine) {
  if (engine.batch) {
    flush_history_now(engine);
  } else {
    compact_journal_now(engine);
  }
}

namespace {

// `commit_full_batch`: false when the caller commits whatever batch there is straight after.
void settle(Engine& engine, bool commit_full_batch) {
  engine.replaced_files.clear();
  if (Status s = settle_index(engine); !s) note("search index commit failed: ", s.error());
  // A full batch would be committed by the next write before its own work; done here, that write
  // does not wait for it. A failure is noted and retried as the idle commit's is (the next write
  // still tries first and reports it), so a broken History is not tried again after every job.
  if (commit_full_batch && engine.batch && engine.batch->undo_ids.size() >= engine.options.batch_max_writes &&
      (!engine.commit_retry_at || engine.monotonic_now() >= *engine.commit_retry_at)) {
    (void)commit_or_retry_later(engine);
  }
  if (engine.journal) {
    if (Status s = engine.journal->checkpoint_if_due(); !s) note("undo journal checkpoint postponed: ", s.error());
  }
}

}  // namespace

void writer_settle(Engine& engine) { settle(engine, true); }

void writer_finish(Engine& engine) {
  settle(engine, false);
  flush_history_now(engine);
}

}  // namespace ulvane
