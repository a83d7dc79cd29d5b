// The history batch and the writer's idle maintenance. Consecutive writes of one bot on one Idrel
// share one Git commit; a batch is committed when it is the batch window old with no job waiting,
// when it is full (after the answer of the write that filled it), on an explicit flush, or when the
// writer ends. A write that cannot join it closes it: the closed batches wait, oldest first, and are
// committed together after the answers, one commit each but one pack and one move of HEAD for them
// all, so bots writing in turn cost the history a few flushes per group rather than per commit. They
// are committed on the pending batch's timer (the batch window after the earliest of them), once
// there are kClosedBatchLimit of them or they hold kClosedBatchBytes of texts, and by every
// commit_pending, which whatever reads the history's HEAD calls first. A failed commit keeps the batch whole and is retried after
// the first retry pause, doubling up to the longest, so a broken history never makes the writer spin
// (the timings are the Engine's options). When there is no batch and the journal may hold committed
// contents, the idle writer compacts the journal kCompactStep writes at a time, once it has had no job
// for the Engine's compaction quiet time, then merges the search index's segments once they are many
// (kIndexSegmentLimit). The compaction steps, and the writer's settling after each job, also
// fold the history's packs once there are kPackFoldLimit of them, on a thread beside the writer
// (a PackFold) whose answer a later step or settling takes; the writer's end gives a fold under way up.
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

// One step of journal compaction moves the texts of at most kCompactStep writes, and stops earlier
// once they reach kCompactStepBytes; a commit moves those of its own writes up to kCommitCompactBytes.
inline constexpr std::size_t kCompactStep = 64;
inline constexpr std::size_t kCompactStepBytes = 4u << 20;
inline constexpr std::size_t kCommitCompactBytes = 32u << 20;

// True when a pending batch must be committed before this write: another bot or Idrel, the batch's
// first or latest write a batch window ago or more (an instant in the future counts as now), or the
// batch already full.
bool batch_blocks_write(const Engine& engine, std::string_view bot, std::optional<std::string_view> idrel,
                        MonoTime now);

// The commit message of a batch: subject, blank line, body lines for several writes, and the
// trailers Bot, Idrel, Tool, Paths, Undo-Ids.
std::string batch_commit_message(const HistoryBatch& batch);

// Bots writing in turn close a batch at nearly every write: a group this large keeps the history's packs
// fewer than its fold can take them in, while the batch window still bounds how long any of them waits.
inline constexpr std::size_t kClosedBatchLimit = 128;
inline constexpr std::size_t kClosedBatchBytes = 16u << 20;
// How often an idle writer looks whether the fold of the history's packs beside it is done.
inline constexpr std::chrono::milliseconds kFoldPoll{20};
// Past this many segments, once those beside the largest hold an eighth of its pages, the idle writer
// merges the search index into one, kIndexMergePages pages a step. Each write adds a segment and the
// automatic merges leave about one a level; merged whole only when the new pages are a share of the
// old, the index is rewritten about once each time it grows by an eighth, in idle time only, and a
// search within one Idrel no longer seeks through a dozen large segments.
inline constexpr int kIndexSegmentLimit = 8;
inline constexpr int kIndexMergeShare = 8;
inline constexpr int kIndexMergePages = 256;

// Commits the closed batches and the pending one, if any, each a commit of its own in write order,
// and stores each commit's id with every write of its batch. On failure the batches stay whole.
Status commit_pending(Engine& engine);
// Closes the pending batch, if any, for a write that cannot join it: its commit is fixed as it would
// be made now and waits with the other closed batches. A batch due by its age or size, or any batch
// without a history or while a failed commit waits for its retry, is committed instead (commit_pending).
Status close_pending(Engine& engine);
// Commits the closed batches only, leaving the pending one open to its bot.
Status commit_closed(Engine& engine);
// commit_pending; a failure becomes one "ulvane: history commit postponed: ..." line on standard
// error and schedules the next try.
void flush_history_now(Engine& engine);
// The same, answering the commit's outcome.
Status commit_or_retry_later(Engine& engine);
// One bounded step of journal compaction; a failure becomes one line on standard error.
void compact_journal_now(Engine& engine);
// One bounded step of the search index's merge; a failure becomes one line on standard error.
void merge_index_now(Engine& engine);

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
// the commit of a batch that is full or of the closed batches that are due, the journal's checkpoint), so that no answer waits for it.
void writer_settle(Engine& engine);

}  // namespace ulvane
