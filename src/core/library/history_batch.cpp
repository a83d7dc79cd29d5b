#include "core/library/history_batch.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/guarded_write.hpp"
#include "core/store/commit_message.hpp"
#include "core/store/history_packs.hpp"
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

namespace {

// A batch is dated by its latest write, as the journal holds it, not by the moment of its commit: a
// batch committed when a later write cannot join it, in a group after it closed, or on a retry, still
// says when it was written.
DateTime batch_time(Engine& engine, const HistoryBatch& batch) {
  if (engine.journal && !batch.undo_ids.empty()) {
    auto last = engine.journal->write_by_undo_id(batch.undo_ids.back());
    if (last && *last) return DateTime{(*last)->at, 0, (*last)->offset_min * 60};
  }
  return engine.library->clock->now();
}

// The commit of batch `b` as it stands now. With `take`, its texts are moved out of it and the files
// it did not write (or that changed since it wrote them) are read now, so the commit holds what a
// commit made at this moment would hold, whatever later writes do to those files; without, they are
// read when the commit is made.
CommitRequest batch_commit(Engine& engine, HistoryBatch& b, bool take) {
  CommitRequest r;
  r.paths.assign(b.paths.begin(), b.paths.end());
  r.name = b.bot;
  r.email = b.bot_slug;
  r.message = batch_commit_message(b);
  const DateTime now = batch_time(engine, b);
  r.time = now.unix_seconds;
  r.offset_minutes = now.offset_seconds / 60;
  for (const std::string& path : r.paths) {
    auto file = join_library_path(engine.root(), path);
    if (!file) continue;  // the commit reports it
    // A file changed since this batch wrote it (its stamp moved) is committed as the disk has it.
    if (auto w = b.written.find(path); w != b.written.end() && platform::file_stamp(*file) == w->second.stamp) {
      r.files.emplace(path, take ? std::move(w->second.bytes) : w->second.bytes);
      continue;
    }
    if (!take) continue;
    auto bytes = platform::read_file_bytes(*file);
    if (bytes) {
      r.files.emplace(path, std::move(*bytes));
    } else if (bytes.error().not_found) {
      r.files.emplace(path, std::nullopt);
    }
    // Any other failure is the commit's to report, when it reads the file again.
  }
  return r;
}

bool closed_batches_due(const Engine& engine, MonoTime now) {
  const auto& closed = engine.closed_batches;
  if (closed.empty()) return false;
  if (closed.size() >= kClosedBatchLimit) return true;
  std::size_t bytes = 0;
  for (const ClosedBatch& c : closed) bytes += c.bytes;
  return bytes >= kClosedBatchBytes || older_than_window(engine, closed.front().first_write, now);
}

// The journal learns the commits Git already holds (it failed to store them once HEAD had moved):
// committing those batches again would put their writes in the history twice.
Status store_made_commits(Engine& engine) {
  auto& closed = engine.closed_batches;
  std::size_t stored = 0;
  Status st;
  for (; stored < closed.size() && closed[stored].made; ++stored) {
    if (!engine.journal) {
      st = fail(CoreError::internal("Undo journal is not open."));
      break;
    }
    if (auto fault = engine.injected_fault("commit-id", "")) {
      st = fail(*fault);
      break;
    }
    if (st = engine.journal->set_commit_id(closed[stored].undo_ids, *closed[stored].made); !st) break;
  }
  closed.erase(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(stored));
  return st;
}

// Keeps the batches from `from` on, whose commits Git holds, for store_made_commits; the pending one
// too when it was among them.
void keep_made_commits(Engine& engine, std::size_t from, const std::vector<std::string>& commits, bool with_open) {
  auto& closed = engine.closed_batches;
  closed.erase(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(from));
  for (std::size_t i = 0; i < closed.size(); ++i) {
    closed[i].made = commits[from + i];
    closed[i].commit = {};
  }
  if (!with_open) return;
  ClosedBatch open;
  open.undo_ids = std::move(engine.batch->undo_ids);
  open.first_write = engine.batch->first_write;
  open.made = commits.back();
  closed.push_back(std::move(open));
  engine.batch.reset();
}

// The closed batches, and with `with_open` the pending one, committed in order, one commit each, as
// one pack and one move of HEAD.
Status commit_batches(Engine& engine, bool with_open) {
  if ((!with_open || !engine.batch) && engine.closed_batches.empty()) return {};
  if (Status stored = store_made_commits(engine); !stored) return stored;
  if ((!with_open || !engine.batch) && engine.closed_batches.empty()) {
    engine.compaction_due = true;
    engine.commit_retry_at.reset();
    engine.commit_backoff = std::chrono::milliseconds{0};
    return {};
  }
  if (!has_history(engine)) return fail(CoreError::internal("History is not open."));
  auto history = engine_history(engine);
  if (!history) return fail(history.error());
  std::optional<CommitRequest> open;
  if (with_open && engine.batch) open = batch_commit(engine, *engine.batch, false);
  std::vector<const CommitRequest*> requests;
  for (const ClosedBatch& c : engine.closed_batches) requests.push_back(&c.commit);
  if (open) requests.push_back(&*open);
  if (auto fault = engine.injected_fault("commit", "")) return fail(*fault);
  // The texts the journal holds for these writes go into the commits' pack, and give way to their
  // blob ids when the writes learn their commit, so the journal keeps pace with the writes however
  // busy the writer is. What the budget leaves, the steps after the next jobs move.
  std::vector<std::string> ids;
  for (const ClosedBatch& c : engine.closed_batches) ids.insert(ids.end(), c.undo_ids.begin(), c.undo_ids.end());
  if (open) ids.insert(ids.end(), engine.batch->undo_ids.begin(), engine.batch->undo_ids.end());
  std::vector<HeldTexts> held;
  std::size_t taken = 0;
  if (engine.journal) {
    if (auto h = engine.journal->held_texts(ids, kCommitCompactBytes, &taken)) held = std::move(*h);
  }
  // A write's text before is mostly the text the write before it left in the same file: each text
  // is named once, not hashed again.
  const std::vector<std::string_view> texts = texts_of(held);
  std::vector<std::string_view> distinct;
  std::vector<std::size_t> slot;
  {
    std::map<std::string_view, std::size_t, std::less<>> last_after;  // by path: the slot of its newest text
    std::size_t next = 0;
    auto place = [&](std::string_view text, std::optional<std::size_t> same) {
      if (same && distinct[*same].size() == text.size() && distinct[*same] == text) return *same;
      distinct.push_back(text);
      return distinct.size() - 1;
    };
    for (const HeldTexts& h : held) {
      const auto prior = last_after.find(h.path);
      const std::optional<std::size_t> same = prior == last_after.end() ? std::nullopt : std::optional(prior->second);
      if (h.before) slot.push_back(place(texts[next++], same));
      if (h.after) {
        slot.push_back(place(texts[next++], std::nullopt));
        last_after[h.path] = slot.back();
      }
    }
  }
  std::vector<std::string> distinct_ids;
  auto commits = commit_all_in_pack(**history, requests, distinct, distinct_ids, engine.options.crash);
  if (!commits) return fail(commits.error());
  crash_point(engine.options.crash, "commit:before-id");
  std::vector<std::string> blob_ids;
  for (std::size_t k : slot) blob_ids.push_back(k < distinct_ids.size() ? distinct_ids[k] : std::string());
  const std::vector<MovedTexts> moved = moved_to(held, blob_ids);
  auto moved_of = [&moved](const std::vector<std::string>& undo_ids) {
    std::vector<MovedTexts> out;
    for (const MovedTexts& m : moved) {
      if (std::find(undo_ids.begin(), undo_ids.end(), m.undo_id) != undo_ids.end()) out.push_back(m);
    }
    return out;
  };
  // A failure keeps the batches whose writes have not learnt their commit, to learn it later.
  auto& closed = engine.closed_batches;
  auto store = [&](const std::vector<std::string>& undo_ids, const std::string& commit) -> Status {
    if (!engine.journal) return fail(CoreError::internal("Undo journal is not open."));
    if (auto fault = engine.injected_fault("commit-id", "")) return fail(*fault);
    return engine.journal->set_commit_id(undo_ids, commit, moved_of(undo_ids));
  };
  for (std::size_t i = 0; i < closed.size(); ++i) {
    if (Status ok = store(closed[i].undo_ids, (*commits)[i]); !ok) {
      keep_made_commits(engine, i, *commits, open.has_value());
      engine.compaction_due = true;  // their texts stay in the journal until then
      return ok;
    }
    crash_point(engine.options.crash, "commit:after-id");
  }
  closed.clear();
  if (open) {
    if (Status ok = store(engine.batch->undo_ids, commits->back()); !ok) {
      keep_made_commits(engine, 0, *commits, true);
      engine.compaction_due = true;
      return ok;
    }
    engine.batch.reset();
  }
  if (!moved.empty() && engine.journal) {
    if (Status given = engine.journal->give_back_space(); !given) note("undo journal compaction postponed: ", given.error());
  }
  engine.fold_due = true;
  if (taken < ids.size() || moved.size() < held.size()) {
    engine.compaction_due = true;
    engine.commit_left_texts = true;
  }
  engine.commit_retry_at.reset();
  engine.commit_backoff = std::chrono::milliseconds{0};
  return {};
}

Status retry_later_on_failure(Engine& engine, bool with_open) {
  Status st = commit_batches(engine, with_open);
  if (st) return st;
  note("history commit postponed: ", st.error());
  engine.commit_backoff = engine.commit_backoff.count() == 0
                              ? engine.options.commit_retry_first
                              : std::min(engine.commit_backoff * 2, engine.options.commit_retry_max);
  engine.commit_retry_at = engine.monotonic_now() + engine.commit_backoff;
  return st;
}

}  // namespace

Status commit_pending(Engine& engine) { return commit_batches(engine, true); }

Status commit_closed(Engine& engine) { return commit_batches(engine, false); }

Status close_pending(Engine& engine) {
  if (!engine.batch) return {};
  // A batch due by its own age or size is committed as it always was, the closed ones with it; so is
  // any batch without a history or while a failed commit waits for its retry: the write waits
  // behind the commit and reports its failure.
  const HistoryBatch& b = *engine.batch;
  const MonoTime now = engine.monotonic_now();
  const bool due = older_than_window(engine, b.first_write, now) || older_than_window(engine, b.last_write, now) ||
                   b.undo_ids.size() >= engine.options.batch_max_writes;
  if (due || !has_history(engine) || engine.commit_retry_at) return commit_pending(engine);
  ClosedBatch c;
  c.first_write = engine.batch->first_write;
  c.commit = batch_commit(engine, *engine.batch, true);
  c.undo_ids = std::move(engine.batch->undo_ids);
  for (const auto& [path, bytes] : c.commit.files) c.bytes += bytes ? bytes->size() : 0;
  engine.closed_batches.push_back(std::move(c));
  engine.batch.reset();
  return {};
}

void flush_history_now(Engine& engine) { (void)commit_or_retry_later(engine); }

Status commit_or_retry_later(Engine& engine) { return retry_later_on_failure(engine, true); }

namespace {

// Folds the history's packs once there are enough of them, on a thread of its own so that the
// writes go on meanwhile; a later call takes the fold once it is done. The History is opened again
// after the packs it replaces are gone, so no handle looks for an object in them; when that open
// fails, the next need of the History opens it.
// With `wait`, a fold under way is waited for.
void fold_packs_now(Engine& engine, bool wait = false) {
  if (engine.fold) {
    if (!wait && !engine.fold->done()) return;
    auto replaced = engine.fold->finish();
    engine.fold.reset();
    if (!replaced) {
      note("history pack folding postponed: ", replaced.error());
      return;
    }
    if (replaced->empty()) return;
    engine.history.reset();
    remove_pack_files(*replaced);
    auto reopened = open_history(engine.root());
    if (!reopened) {
      note("history reopening postponed: ", reopened.error());
      return;
    }
    engine.history.emplace(std::move(*reopened));
    return;
  }
  // The History counts its packs, its own commits' among them: settling after every job asks.
  if (!engine.history || engine.history->pack_count() < kPackFoldLimit) return;
  auto started = PackFold::start(*engine.history, kPackFoldLimit, engine.options.crash);
  if (!started) {
    note("history pack folding postponed: ", started.error());
    return;
  }
  engine.fold = std::move(*started);
}

}  // namespace

void compact_journal_now(Engine& engine) {
  if (!has_history(engine) || !engine.journal) {
    engine.compaction_due = false;
    return;
  }
  const MonoTime began = engine.monotonic_now();
  // The History opens only when a committed write still holds texts to move into it; the texts of
  // one step go into one pack.
  auto more = engine.journal->compact_journal(
      kCompactStep, kCompactStepBytes, [&](const std::vector<std::string_view>& texts) -> Result<std::vector<std::string>> {
        auto history = engine_history(engine);
        if (!history) return fail(history.error());
        return store_blobs_in_pack(**history, texts);
      });
  engine.compaction_stepped = engine.monotonic_now();
  engine.compaction_step_took = *engine.compaction_stepped - began;
  // Each step (at least one after every commit) also keeps the number of packs bounded, under steady
  // traffic too.
  fold_packs_now(engine);
  if (more) {
    engine.compaction_due = *more;
    if (!*more) engine.commit_left_texts = false;
    return;
  }
  note("undo journal compaction postponed: ", more.error());
  engine.compaction_due = false;
  engine.commit_left_texts = false;
}

void merge_index_now(Engine& engine) {
  if (!engine.index) {
    engine.index_merge_due = false;
    return;
  }
  const MonoTime began = engine.monotonic_now();
  auto more = engine.index->merge_segments_step(kIndexMergePages);
  engine.index_merge_stepped = engine.monotonic_now();
  engine.index_merge_step_took = *engine.index_merge_stepped - began;
  if (!more) note("search index merge postponed: ", more.error());
  engine.index_merge_due = more && *more;
}

WriterWait writer_wait(const Engine& engine) {
  if (engine.batch || !engine.closed_batches.empty()) {
    MonoTime deadline = MonoTime::max();
    if (engine.batch) deadline = std::min(engine.batch->first_write, engine.batch->last_write) + engine.options.batch_window;
    // The closed batches wait for the same time after the earliest of them.
    if (!engine.closed_batches.empty()) {
      deadline = std::min(deadline, engine.closed_batches.front().first_write + engine.options.batch_window);
    }
    if (engine.commit_retry_at) deadline = std::max(deadline, *engine.commit_retry_at);
    return {WriterWait::until, deadline};
  }
  if (engine.fold_due && !engine.fold && !engine.compaction_due) return {WriterWait::poll, {}};
  if (engine.fold && !engine.compaction_due) return {WriterWait::until, engine.monotonic_now() + kFoldPoll};
  if (engine.compaction_due && engine.journal) {
    const MonoTime now = engine.monotonic_now();
    if (engine.compaction_stepped) {
      // An idle writer rests as long as its last step took before the next: a big journal is caught
      // up with half a core at most, and a job that comes meanwhile is served at once.
      const MonoTime rested = *engine.compaction_stepped + engine.compaction_step_took;
      if (now < rested) return {WriterWait::until, rested};
    }
    if (engine.last_job_end && engine.compaction_stepped) {
      const MonoTime quiet_end = *engine.last_job_end + engine.options.compaction_quiet;
      const MonoTime patience_end = *engine.compaction_stepped + engine.options.compaction_patience;
      if (now < quiet_end && now < patience_end) return {WriterWait::until, std::min(quiet_end, patience_end)};
    }
    return {WriterWait::poll, {}};
  }
  if (engine.index_merge_due && engine.index) {
    // Only in true idle time: every step waits for the quiet time after the last job (a busy writer's
    // searches are served by the automatic merges), and rests as long as the last step took.
    const MonoTime now = engine.monotonic_now();
    MonoTime next = now;
    if (engine.last_job_end) next = std::max(next, *engine.last_job_end + engine.options.compaction_quiet);
    if (engine.index_merge_stepped) next = std::max(next, *engine.index_merge_stepped + engine.index_merge_step_took);
    if (now < next) return {WriterWait::until, next};
    return {WriterWait::poll, {}};
  }
  return {WriterWait::forever, {}};
}

void writer_idle(Engine& engine) {
  if (engine.batch || !engine.closed_batches.empty()) {
    // The closed batches' time may come before the pending one's: that one then stays open to its bot.
    const bool open_due = engine.batch && !(engine.monotonic_now() < std::min(engine.batch->first_write,
                                                                                engine.batch->last_write) +
                                                                       engine.options.batch_window);
    (void)retry_later_on_failure(engine, open_due || engine.closed_batches.empty());
  } else if ((engine.fold || engine.fold_due) && !engine.compaction_due) {
    fold_packs_now(engine);
    engine.fold_due = false;
  } else if (engine.compaction_due || !engine.index_merge_due) {
    compact_journal_now(engine);
  } else {
    merge_index_now(engine);
  }
}

namespace {

// `commit_full_batch`: false when the caller commits whatever batch there is straight after.
void settle(Engine& engine, bool commit_full_batch) {
  engine.replaced_files.clear();
  if (Status s = settle_index(engine); !s) note("search index commit failed: ", s.error());
  if (engine.index && !engine.index_merge_due && !engine.library->read_only) {
    auto segments = engine.index->segments();
    if (segments && segments->count > kIndexSegmentLimit &&
        (segments->pages - segments->largest) * kIndexMergeShare >= segments->largest) {
      engine.index_merge_due = true;
      engine.index_merge_stepped.reset();
    }
  }
  // A full batch would be committed by the next write before its own work; done here, that write
  // does not wait for it. A failure is noted and retried as the idle commit's is (the next write
  // still tries first and reports it), so a broken History is not tried again after every job.
  // So are the batches other bots' writes closed, once they are many or old enough, without the
  // pending one: bots writing in turn never leave the writer idle.
  const MonoTime now = engine.monotonic_now();
  const bool full = engine.batch && engine.batch->undo_ids.size() >= engine.options.batch_max_writes;
  if (commit_full_batch && (full || closed_batches_due(engine, now)) &&
      (!engine.commit_retry_at || now >= *engine.commit_retry_at)) {
    (void)retry_later_on_failure(engine, full);
  }
  // Texts a commit left over (its budget full) are moved a step after each job, so a writer that is
  // never idle keeps pace too; older ones (a journal from before) wait for the patience.
  if (commit_full_batch && engine.compaction_due && engine.journal &&
      (engine.commit_left_texts || !engine.compaction_stepped ||
       engine.monotonic_now() - *engine.compaction_stepped >= engine.options.compaction_patience)) {
    compact_journal_now(engine);
  }
  if (engine.journal) {
    if (Status s = engine.journal->checkpoint_if_due(); !s) note("undo journal checkpoint postponed: ", s.error());
  }
  // A commit since compaction last caught up may have added a pack; bots writing in turn never leave
  // the writer idle, so the packs are also folded here.
  if (engine.compaction_due || engine.fold || engine.fold_due) {
    fold_packs_now(engine);
    engine.fold_due = false;
  }
}

}  // namespace

void writer_settle(Engine& engine) { settle(engine, true); }

void writer_finish(Engine& engine) {
  settle(engine, false);
  flush_history_now(engine);
  // A fold under way is given up rather than waited for, so the holder ends at once; its packs are
  // folded by the next holder. One that is done already has its replaced packs removed now.
  if (engine.fold) {
    if (!engine.fold->done()) engine.fold->stop();
    fold_packs_now(engine, true);
  }
}

}  // namespace ulvane
