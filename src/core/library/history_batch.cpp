#include "core/library/history_batch.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

std::string join(const auto& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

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
  if (b.idrel.has_value() != idrel.has_value() || (idrel && *b.idrel != *idrel)) return true;
  if (older_than_window(engine, b.first_write, now) || older_than_window(engine, b.last_write, now)) return true;
  return b.undo_ids.size() >= engine.options.batch_max_writes;
}

std::string batch_commit_message(const HistoryBatch& b) {
  // The bot name comes from outside: folded to one line it can neither break the subject nor forge
  // a trailer.
  std::string bot = one_line(b.bot);
  std::string idrel = b.idrel ? *b.idrel : "-";
  std::string out;
  if (b.lines.size() == 1) {
    std::string_view line = b.lines.front();
    std::size_t sep = line.find(": ");
    std::string_view what = sep == std::string_view::npos ? std::string_view() : line.substr(sep + 2);
    out += fmt::format("{} {}: {}\n\n", b.tools.empty() ? "" : b.tools.front(), idrel, what);
  } else {
    out += fmt::format("{} {}: {} writes by {}\n\n", join(b.tools, "+"), idrel, b.lines.size(), bot);
    for (const std::string& line : b.lines) out += fmt::format("- {}\n", line);
    out += '\n';
  }
  out += fmt::format("Bot: {}\n", bot);
  out += fmt::format("Idrel: {}\n", idrel);
  out += fmt::format("Tool: {}\n", join(b.tools, ", "));
  out += fmt::format("Paths: {}\n", join(b.paths, ", "));
  out += fmt::format("Undo-Ids: {}\n", join(b.undo_ids, ", "));
  return out;
}

Status commit_pending(Engine& engine) {
  if (!engine.batch) return {};
  auto history = engine_history(engine);
  if (!history) return fail(history.error());
  const HistoryBatch& b = *engine.batch;
  std::string message = batch_commit_message(b);
  DateTime now = engine.library->clock->now();
  std::vector<std::string> paths(b.paths.begin(), b.paths.end());
  if (auto fault = engine.injected_fault("commit", "")) return fail(*fault);
  auto commit = (*history)->commit_paths(paths, b.bot, b.bot_slug, message, now.unix_seconds,
                                             now.offset_seconds / 60);
  if (!commit) return fail(commit.error());
  if (!engine.journal) return fail(CoreError::internal("Undo journal is not open."));
  if (auto ok = engine.journal->set_commit_id(b.undo_ids, *commit); !ok) return fail(ok.error());
  engine.compaction_due = true;
  engine.batch.reset();
  engine.commit_retry_at.reset();
  engine.commit_backoff = std::chrono::milliseconds{0};
  return {};
}

void flush_history_now(Engine& engine) {
  Status st = commit_pending(engine);
  if (st) return;
  note("history commit postponed: ", st.error());
  engine.commit_backoff = engine.commit_backoff.count() == 0
                              ? engine.options.commit_retry_first
                              : std::min(engine.commit_backoff * 2, engine.options.commit_retry_max);
  engine.commit_retry_at = engine.monotonic_now() + engine.commit_backoff;
}

void compact_journal_now(Engine& engine) {
  if (!has_history(engine) || !engine.journal) {
    engine.compaction_due = false;
    return;
  }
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
  if (engine.compaction_due && engine.journal) return {WriterWait::poll, {}};
  return {WriterWait::forever, {}};
}

void writer_idle(Engine& engine) {
  if (engine.batch) {
    flush_history_now(engine);
  } else {
    compact_journal_now(engine);
  }
}

void writer_finish(Engine& engine) { flush_history_now(engine); }

}  // namespace ulvane
