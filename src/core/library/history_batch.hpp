// The history batch and the writer's idle maintenance. Consecutive writes of one bot on one Idrel
// share one Git commit; a batch is committed when it is the batch window old with no job waiting,
// when it is full (after the answer of the write that filled it), when a write cannot join it, on an
// explicit flush, or when the writer ends. A failed commit keeps the batch whole and is retried after
// the first retry pause, doubling up to the longest, so a broken history never makes the writer spin
// (the timings are the Engine's options). When there is no batch and the journal may hold committed
// contents, the idle writer compacts the journal kCompactStep writes at a time, once it has had no job
// for the Engine's compaction quiet time.
// The writer loop itself (thread, job queue) is built around writer_wait / writer_idle / writer_finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/library/engine.hpp"

namespace ulvane {

inline constexpr std::size_t kCompactStep = 4;

// True when a pending batch must be committed before this write: another bot or Idrel, the batch's
// first or latest write a batch window ago or more (an instant in the future counts as now), or the
// batch already full.
bool batch_blocks_write(const Engine& engine, std::string_view bot, std::optional<std::string_view> idrel,
                        MonoTime now);

// The commit message of a batch: subject, blank line, body lines for several writes, and the
// trailers Bot, Idrel, Tool, Paths, Undo-Ids.
std::string batch_commit_message(const HistoryBatch& batch);

// Commits the pending batch, if any, and stores its commit id with every write of it. On failure the
// batch stays whole.
Status commit_pending(Engine& engine);
// commit_pending; a failure becomes one "ulvane: history commit postponed: ..." line on standard
// error and schedules the next try.
void flush_history_now(Engine& engine);
// The same, answering the commit's outcome.
Status commit_or_retry_later(Engine& engine);
// One bounded step of journal compaction; a failure becomes one line on standard error.
void compact_journal_now(Engine& engine);

struct WriterWait {
  enum Kind { until, poll, forever } kind = forever;
  MonoTime deadline{};  // for `until`: wait for a job at most until then (not at all when past)
};
// How long the writer may wait for its next job.
WriterWait writer_wait(const Engine& engine);
// The wait ended without a job: commit a due batch, or compact the journal a step.
void writer_idle(Engine& engine);
// The job channel closed: the last flush before the Engine is dropped.
void writer_finish(Engine& engine);

// After each job, once its answer is out: what the job's writes left for later (the index's commit,
// the commit of a batch that is full, the journal's checkpoint), so that no answer waits for it.
void writer_settle(Engine& engine);

}  // namespace ulvane
