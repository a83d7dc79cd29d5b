#include "core/library/history_batch.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/store/history_packs.hpp"
#include "engine_fixture.hpp"

namespace ulvane {
namespace {

using testing_support::EngineFixture;
using namespace std::chrono_literals;

class HistoryBatchTest : public EngineFixture {
 protected:
  std::string must_write(std::string_view path, std::string_view text, std::string_view bot = "Claude Code",
                         std::optional<std::string_view> idrel = "web", std::string_view tool = "idrel_log",
                         std::string_view what = "edit") {
    auto r = write({{path, text}}, bot, idrel, tool, what);
    EXPECT_TRUE(r && *r) << (r ? "no undo id" : r.error().message);
    return r && *r ? **r : std::string();
  }
  std::optional<std::string> head() { return engine->history->head_commit_id(); }
};

TEST_F(HistoryBatchTest, WhatStartsANewCommit) {
  std::string u1 = must_write("projects/web/log/2026-01.md", "- a\n", "Claude Code", "web", "idrel_log", "first");
  mono += engine->options.batch_window / 4;
  std::string u2 = must_write("projects/web/tasks.md", "## Open\n## Done\n", "Claude Code", "web", "task_add", "second");
  mono += engine->options.batch_window / 4;
  std::string u3 = must_write("projects/web/log/2026-01.md", "- a\n- b\n", "Claude Code", "web", "idrel_log", "third\nline");
  EXPECT_FALSE(head());  // one bot, one Idrel, within the window: still one pending batch
  ASSERT_EQ(engine->batch->undo_ids, (std::vector<std::string>{u1, u2, u3}));

  // Another bot closes the batch: it waits to be committed with the batches closed after it.
  std::string u4 = must_write("projects/web/a.md", "a\n", "Cursor");
  EXPECT_FALSE(head());
  ASSERT_EQ(engine->closed_batches.size(), 1u);
  ASSERT_TRUE(commit_closed(*engine));
  ASSERT_TRUE(head());
  EXPECT_EQ(head_message(), fmt::format("idrel_log+task_add web: 3 writes by Claude Code\n\n"
                                        "- idrel_log: first\n- task_add: second\n- idrel_log: third line\n\n"
                                        "Bot: Claude Code\nIdrel: web\nTool: idrel_log, task_add\n"
                                        "Paths: projects/web/log/2026-01.md, projects/web/tasks.md\n"
                                        "Undo-Ids: {}, {}, {}\n",
                                        u1, u2, u3));
  for (const std::string& u : {u1, u2, u3}) {
    auto w = engine->journal->write_by_undo_id(u);
    ASSERT_TRUE(w && *w);
    EXPECT_EQ((*w)->commit_id, head());
  }
  EXPECT_EQ(engine->batch->undo_ids, std::vector<std::string>{u4});

  // Another Idrel closes it too; a single write has no body.
  std::string before = *head();
  must_write("projects/app/a.md", "a\n", "Cursor", "app");
  EXPECT_EQ(head(), before);
  ASSERT_TRUE(commit_closed(*engine));
  EXPECT_NE(head(), before);
  EXPECT_EQ(head_message(), fmt::format("idrel_log web: edit\n\nBot: Cursor\nIdrel: web\nTool: idrel_log\n"
                                        "Paths: projects/web/a.md\nUndo-Ids: {}\n",
                                        u4));
  // Bot records live outside any Idrel; "no Idrel" and "no Idrel" may share a batch.
  must_write("bots/cursor.md", "x\n", "Cursor", std::nullopt);
  must_write("bots/cursor.md", "y\n", "Cursor", std::nullopt);
  EXPECT_EQ(engine->batch->undo_ids.size(), 2u);
  ASSERT_TRUE(commit_pending(*engine));
  EXPECT_TRUE(head_message().starts_with("idrel_log -: 2 writes by Cursor\n"));
  EXPECT_NE(head_message().find("\nIdrel: -\n"), std::string::npos);
}

// The commit takes each file's newest text from the batch, except where the file changed after the
// batch wrote it: that file is committed as the disk has it, as before.
TEST_F(HistoryBatchTest, CommitHoldsWhatTheFilesHoldAtCommitTime) {
  must_write("projects/web/a.md", "1\n");
  must_write("projects/web/a.md", "2\n");
  must_write("projects/web/b.md", "ours\n");
  must_write("projects/web/c.md", "gone soon\n");
  ASSERT_TRUE(write({{"projects/web/c.md", std::nullopt}}));
  must_write("projects/web/d.md", "ours\n");
  // Outside edits after the batch wrote: one of the same size in place, one through a new file. File
  // times come from a coarse clock, so the in-place edit waits for it to move on.
  std::this_thread::sleep_for(50ms);
  {
    std::ofstream same(root() / "projects/web/b.md", std::ios::binary | std::ios::trunc);
    same << "them\n";
  }
  {
    std::ofstream fresh(root() / "projects/web/d.md.new", std::ios::binary);
    fresh << "theirs, longer\n";
  }
  std::filesystem::rename(root() / "projects/web/d.md.new", root() / "projects/web/d.md");
  ASSERT_FALSE(head());
  ASSERT_TRUE(commit_pending(*engine));
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/a.md"), "2\n");
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/b.md"), "them\n");
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/c.md"), std::nullopt);
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/d.md"), "theirs, longer\n");
}

TEST_F(HistoryBatchTest, WindowAndSizeLimits) {
  must_write("projects/web/a.md", "1\n");
  mono += engine->options.batch_window - 1ms;
  must_write("projects/web/a.md", "2\n");
  EXPECT_FALSE(head());
  mono += 1ms;  // the batch's first write is now a whole window old
  must_write("projects/web/a.md", "3\n");
  ASSERT_TRUE(head());
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);

  // An instant in the future counts as no time at all.
  engine->batch->first_write = mono + 1h;
  engine->batch->last_write = mono + 1h;
  must_write("projects/web/a.md", "4\n");
  EXPECT_EQ(engine->batch->undo_ids.size(), 2u);

  ASSERT_TRUE(commit_pending(*engine));
  for (std::size_t i = 0; i < engine->options.batch_max_writes; ++i) must_write("projects/web/a.md", fmt::format("n{}\n", i));
  std::string full = *head();
  EXPECT_EQ(engine->batch->undo_ids.size(), engine->options.batch_max_writes);
  must_write("projects/web/a.md", "one more\n");  // the batch is full: it is committed first
  EXPECT_NE(head(), full);
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);

  // The writer's settle after an answer commits a batch that is full, so the next write does not
  // wait for that commit; a batch with room left stays open.
  writer_settle(*engine);
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);
  for (std::size_t i = 1; i < engine->options.batch_max_writes; ++i) must_write("projects/web/a.md", fmt::format("m{}\n", i));
  full = *head();
  writer_settle(*engine);
  EXPECT_NE(head(), full);
  EXPECT_FALSE(engine->batch);

  // A refused commit there is noted once and not tried again by the next settle before the retry
  // time; the next write still commits first and reports the failure.
  bool refuse = true;
  int tries = 0;
  engine->options.fault = [&](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step != "commit") return std::nullopt;
    ++tries;
    return refuse ? std::optional<CoreError>(history_error("the disk is full")) : std::nullopt;
  };
  for (std::size_t i = 0; i < engine->options.batch_max_writes; ++i) must_write("projects/web/a.md", fmt::format("k{}\n", i));
  ::testing::internal::CaptureStderr();
  writer_settle(*engine);
  writer_settle(*engine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvane: history commit postponed: History error: the disk is full.\n");
  EXPECT_EQ(tries, 1);
  auto refused = write({{"projects/web/a.md", "refused\n"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(core_error_display(refused.error()), "History error: the disk is full.");
  refuse = false;
  must_write("projects/web/a.md", "accepted\n");
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);

  // At the writer's end a full batch whose commit fails is tried once, by the final flush.
  refuse = true;
  tries = 0;
  for (std::size_t i = 1; i < engine->options.batch_max_writes; ++i) must_write("projects/web/a.md", fmt::format("e{}\n", i));
  ::testing::internal::CaptureStderr();
  writer_finish(*engine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvane: history commit postponed: History error: the disk is full.\n");
  EXPECT_EQ(tries, 1);
}

// Compaction waits for a quiet writer: after a job the writer waits for the next one until the quiet
// time has passed, then compacts without waiting; under steady traffic a step still comes once the
// patience since the last step has run out. The first step after the open does not wait.
TEST_F(HistoryBatchTest, CompactionWaitsUntilTheWriterHasBeenQuiet) {
  ASSERT_TRUE(engine->compaction_due);
  engine->last_job_end = mono;
  EXPECT_EQ(writer_wait(*engine).kind, WriterWait::poll);

  engine->compaction_stepped = mono;
  WriterWait w = writer_wait(*engine);
  ASSERT_EQ(w.kind, WriterWait::until);
  EXPECT_EQ(w.deadline, mono + engine->options.compaction_quiet);
  mono += engine->options.compaction_quiet;
  EXPECT_EQ(writer_wait(*engine).kind, WriterWait::poll);

  // Jobs keep coming, the last one just now: the patience ends before the quiet time would.
  mono = *engine->compaction_stepped + engine->options.compaction_patience - engine->options.compaction_quiet / 2;
  engine->last_job_end = mono;
  w = writer_wait(*engine);
  ASSERT_EQ(w.kind, WriterWait::until);
  EXPECT_EQ(w.deadline, *engine->compaction_stepped + engine->options.compaction_patience);
  mono = w.deadline;
  EXPECT_EQ(writer_wait(*engine).kind, WriterWait::poll);
}

TEST_F(HistoryBatchTest, IdleWriterCommitsThenCompacts) {
  EXPECT_EQ(writer_wait(*engine).kind, WriterWait::poll);  // a fresh Engine compacts first
  writer_idle(*engine);
  EXPECT_FALSE(engine->compaction_due);
  EXPECT_EQ(writer_wait(*engine).kind, WriterWait::forever);

  std::string u1 = must_write("projects/web/a.md", "1\n");
  mono += engine->options.batch_window / 2;
  must_write("projects/web/a.md", "2\n");
  WriterWait w = writer_wait(*engine);
  ASSERT_EQ(w.kind, WriterWait::until);
  EXPECT_EQ(w.deadline, mono - engine->options.batch_window / 2 + engine->options.batch_window);

  // A failing commit keeps the batch, says so once per try and backs off, doubling.
  int commits_refused = 0;
  engine->options.fault = [&](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step != "commit" || commits_refused >= 2) return std::nullopt;
    ++commits_refused;
    return history_error("the disk is full");
  };
  mono += engine->options.batch_window;
  ::testing::internal::CaptureStderr();
  writer_idle(*engine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvane: history commit postponed: History error: the disk is full.\n");
  ASSERT_TRUE(engine->batch);
  EXPECT_EQ(writer_wait(*engine).deadline, mono + engine->options.commit_retry_first);
  mono += engine->options.commit_retry_first;
  ::testing::internal::CaptureStderr();
  writer_idle(*engine);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(writer_wait(*engine).deadline, mono + 2 * engine->options.commit_retry_first);

  mono += 2 * engine->options.commit_retry_first;
  writer_idle(*engine);
  EXPECT_FALSE(engine->batch);
  EXPECT_TRUE(head_message().find("2 writes by Claude Code") != std::string::npos);

  // The commit moved its writes' texts into the history; the idle writer only looks at its packs.
  EXPECT_FALSE(engine->compaction_due);
  while (writer_wait(*engine).kind != WriterWait::forever) writer_idle(*engine);
  auto changes = engine->journal->changes_of(u1);
  ASSERT_TRUE(changes && changes->size() == 1);
  EXPECT_FALSE((*changes)[0].after);
  EXPECT_TRUE((*changes)[0].after_oid);
}

TEST_F(HistoryBatchTest, IdleWriterMergesTheSearchIndexOnceItHoldsManySegments) {
  // Without the automatic merges each settled write leaves a segment of its own.
  ASSERT_TRUE(engine->index->database().exec("INSERT INTO chunks(chunks, rank) VALUES('automerge', 0);"));
  std::string log;
  for (int i = 0; i <= kIndexSegmentLimit; ++i) {
    EXPECT_FALSE(engine->index_merge_due) << i;
    log += fmt::format("- line {} about the harbour crane\n", i);
    must_write("projects/web/log/2026-11.md", log);
    writer_settle(*engine);
  }
  ASSERT_TRUE(engine->index_merge_due);
  engine->last_job_end = mono;
  // The batch, compaction and folds come first; the merge waits for the quiet time after the last job.
  while (engine->batch || engine->compaction_due || engine->fold || engine->fold_due) {
    mono += engine->options.batch_window;
    writer_idle(*engine);
  }
  engine->last_job_end = mono;
  WriterWait w = writer_wait(*engine);
  ASSERT_EQ(w.kind, WriterWait::until);
  EXPECT_EQ(w.deadline, mono + engine->options.compaction_quiet);
  // Jobs that keep coming hold the merge back, however long it has been due.
  for (int job = 0; job < 3; ++job) {
    mono += engine->options.compaction_patience;
    engine->last_job_end = mono;
    w = writer_wait(*engine);
    ASSERT_EQ(w.kind, WriterWait::until);
    EXPECT_EQ(w.deadline, mono + engine->options.compaction_quiet);
  }
  for (int steps = 0; writer_wait(*engine).kind != WriterWait::forever; ++steps) {
    ASSERT_LT(steps, 1000);
    mono += engine->options.compaction_patience;
    writer_idle(*engine);
  }
  EXPECT_FALSE(engine->index_merge_due);
  EXPECT_EQ(engine->index->segments()->count, 1);
  auto hits = engine->index->search_index("harbour crane", "web", std::nullopt, 100, {" "});
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_EQ(hits->size(), static_cast<size_t>(kIndexSegmentLimit + 1));
}

TEST_F(HistoryBatchTest, FinishCommitsThePendingBatch) {
  must_write("projects/web/a.md", "1\n");
  writer_finish(*engine);
  EXPECT_FALSE(engine->batch);
  EXPECT_TRUE(head());
}

TEST_F(HistoryBatchTest, WithoutItsHistoryTheBatchWaits) {
  must_write("projects/web/a.md", "1\n");
  engine->history.reset();
  engine->history_source.reset();
  Status s = commit_pending(*engine);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::internal);
  EXPECT_EQ(s.error().message, "History is not open.");
  ASSERT_TRUE(engine->batch);
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);
}

std::vector<std::pair<std::string, std::string>> authors_and_subjects(git_repository* repo) {
  std::vector<std::pair<std::string, std::string>> commits;  // oldest first
  git_revwalk* w = nullptr;
  EXPECT_EQ(git_revwalk_new(&w, repo), 0);
  git_revwalk_push_head(w);
  git_oid oid;
  while (git_revwalk_next(&oid, w) == 0) {
    git_commit* c = nullptr;
    EXPECT_EQ(git_commit_lookup(&c, repo, &oid), 0);
    commits.insert(commits.begin(), {git_commit_author(c)->name, git_commit_summary(c)});
    git_commit_free(c);
  }
  git_revwalk_free(w);
  return commits;
}

// Bots writing in turn on one file: the batches their writes close wait, then go to the history
// together as one pack, still one commit per bot's run in write order, each holding the file as its
// own run left it and known to the journal by its own id.
TEST_F(HistoryBatchTest, ClosedBatchesCommitTogetherEachAsItsOwnCommit) {
  const std::vector<std::string> bots = {"Bot A", "Bot A", "Bot B", "Bot C", "Bot C", "Bot C", "Bot A"};
  const std::string path = "projects/web/log/2026-01.md";
  std::string log;
  std::vector<std::string> undo_ids;
  for (size_t i = 0; i < bots.size(); ++i) {
    log += fmt::format("- {}\n", i);
    undo_ids.push_back(must_write(path, log, bots[i], "web", "idrel_log", fmt::format("entry {}", i)));
    writer_settle(*engine);
  }
  EXPECT_FALSE(head());
  EXPECT_EQ(engine->closed_batches.size(), 3u);
  const size_t packs = engine->history->pack_count();
  ASSERT_TRUE(commit_pending(*engine));
  EXPECT_EQ(engine->history->pack_count(), packs + 1);
  EXPECT_TRUE(engine->closed_batches.empty());
  EXPECT_FALSE(engine->batch);
  EXPECT_EQ(authors_and_subjects(engine->history->repository()),
            (std::vector<std::pair<std::string, std::string>>{{"Bot A", "idrel_log web: 2 writes by Bot A"},
                                                              {"Bot B", "idrel_log web: entry 2"},
                                                              {"Bot C", "idrel_log web: 3 writes by Bot C"},
                                                              {"Bot A", "idrel_log web: entry 6"}}));
  // The last write of each run: its commit holds the log as that write left it.
  for (size_t i : {1u, 2u, 5u, 6u}) {
    SCOPED_TRACE(i);
    auto w = engine->journal->write_by_undo_id(undo_ids[i]);
    ASSERT_TRUE(w && *w && (*w)->commit_id);
    git_object* o = nullptr;
    ASSERT_EQ(git_revparse_single(&o, engine->history->repository(), (*w)->commit_id->c_str()), 0);
    git_commit* c = reinterpret_cast<git_commit*>(o);
    git_tree* t = nullptr;
    ASSERT_EQ(git_commit_tree(&t, c), 0);
    std::string expected;
    for (size_t k = 0; k <= i; ++k) expected += fmt::format("- {}\n", k);
    EXPECT_EQ(tree_file_content(t, path), expected);
    EXPECT_EQ(std::string(git_commit_author(c)->name), bots[i]);
    git_tree_free(t);
    git_object_free(o);
  }
  EXPECT_EQ(pending_journal_writes(), 0u);
}

// The closed batches wait as the pending batch does: the idle writer commits them the batch window
// after the earliest of them (the pending batch staying open to its bot while it is younger), and the
// settle after an answer commits them once they are kClosedBatchLimit, or a window old.
TEST_F(HistoryBatchTest, ClosedBatchesWaitForTheWindowOrTheirNumber) {
  const std::string path = "projects/web/a.md";
  must_write(path, "a\n", "Bot A");
  const MonoTime first = mono;
  mono += engine->options.batch_window / 2;
  must_write(path, "b\n", "Bot B");
  writer_settle(*engine);
  WriterWait w = writer_wait(*engine);
  ASSERT_EQ(w.kind, WriterWait::until);
  EXPECT_EQ(w.deadline, first + engine->options.batch_window);
  mono = w.deadline;
  writer_idle(*engine);
  EXPECT_TRUE(engine->closed_batches.empty());
  ASSERT_TRUE(engine->batch);
  EXPECT_EQ(engine->batch->bot, "Bot B");
  EXPECT_EQ(authors_and_subjects(engine->history->repository()).size(), 1u);

  // Under steady traffic the writer is never idle: the settle commits them when they are many...
  ASSERT_TRUE(commit_pending(*engine));
  std::string before = *head();
  for (size_t i = 0; i < kClosedBatchLimit; ++i) {
    must_write(path, fmt::format("{}\n", i), i % 2 == 0 ? "Bot A" : "Bot B");
    writer_settle(*engine);
    EXPECT_EQ(head(), before) << i;
  }
  must_write(path, "last\n", "Bot C");
  ASSERT_EQ(engine->closed_batches.size(), kClosedBatchLimit);
  writer_settle(*engine);
  EXPECT_TRUE(engine->closed_batches.empty());
  EXPECT_NE(head(), before);
  EXPECT_EQ(engine->batch->bot, "Bot C");
  // ...and once the earliest of them is a window old.
  before = *head();
  must_write(path, "x\n", "Bot A");
  writer_settle(*engine);
  EXPECT_EQ(head(), before);
  mono += engine->options.batch_window;
  writer_settle(*engine);
  EXPECT_TRUE(engine->closed_batches.empty());
  EXPECT_NE(head(), before);

  // A failed group commit keeps every batch whole, and the next write waits behind the retry.
  ASSERT_TRUE(commit_pending(*engine));
  engine->options.fault = [&](std::string_view step, std::string_view) -> std::optional<CoreError> {
    return step == "commit" ? std::optional<CoreError>(history_error("the disk is full")) : std::nullopt;
  };
  must_write(path, "z\n", "Bot C");
  must_write(path, "w\n", "Bot A");
  mono += engine->options.batch_window;
  ::testing::internal::CaptureStderr();
  writer_idle(*engine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ulvane: history commit postponed: History error: the disk is full.\n");
  EXPECT_EQ(engine->closed_batches.size(), 1u);
  ASSERT_TRUE(engine->batch);
  EXPECT_EQ(engine->batch->undo_ids.size(), 1u);
  auto refused = write({{path, "refused\n"}}, "Bot D");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core_error_display(refused.error()), "History error: the disk is full.");
  engine->options.fault = nullptr;
  writer_finish(*engine);
  EXPECT_TRUE(engine->closed_batches.empty());
  EXPECT_FALSE(engine->batch);
  EXPECT_EQ(pending_journal_writes(), 0u);
  EXPECT_EQ(engine->history->history_file_at_head(path), "w\n");
  auto subjects = authors_and_subjects(engine->history->repository());
  ASSERT_GE(subjects.size(), 2u);
  EXPECT_EQ(subjects[subjects.size() - 2].first, "Bot C");
  EXPECT_EQ(subjects.back().first, "Bot A");
}

// Committed writes that still hold a whole text in the journal.
std::int64_t committed_with_texts(Engine& engine) {
  auto st = engine.journal->database().prepare(
      "SELECT count(DISTINCT c.undo_id) FROM changes c JOIN writes w ON w.undo_id = c.undo_id "
      "WHERE w.commit_id IS NOT NULL AND (c.before IS NOT NULL OR c.after IS NOT NULL)");
  EXPECT_TRUE(st);
  auto row = st->step();
  EXPECT_TRUE(row && *row == sql::Statement::Step::row);
  return st->column_int(0);
}

std::size_t loose_objects(const std::filesystem::path& library) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(history_repo_dir(library) / "objects")) {
    const std::string folder = e.path().parent_path().filename().string();
    if (e.is_regular_file() && folder.size() == 2 && folder != "pack") ++n;
  }
  return n;
}

// A writer that is never idle: four bots in turn, then one bot alone, on a log that grows, settling
// after each write as the writer loop does and never given an idle turn. The journal keeps pace: the
// texts of committed writes go with their commit, into its pack, and no blob is left loose. A commit
// whose writes hold more than its budget leaves the rest to the steps after the next jobs.
TEST_F(HistoryBatchTest, BusyWriterJournalKeepsPaceWithTheCommits) {
  std::string log;
  std::int64_t most = 0;
  auto append = [&](std::string_view bot) {
    log += fmt::format("- entry {} by {}\n", log.size(), bot);
    must_write("projects/web/log/2026-01.md", log, bot);
    mono += 3ms;
    writer_settle(*engine);
    most = std::max(most, committed_with_texts(*engine));
  };
  for (int i = 0; i < 200; ++i) append(fmt::format("Bot {}", static_cast<char>('A' + i % 4)));
  for (int i = 0; i < 200; ++i) append("Bot A");
  EXPECT_LE(most, 256);
  ASSERT_TRUE(commit_pending(*engine));
  EXPECT_EQ(committed_with_texts(*engine), 0);
  EXPECT_EQ(loose_objects(root()), 0u);
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/log/2026-01.md"), log);

  // Writes far beyond the commit's budget: what it leaves is moved by the steps after the next jobs.
  // Each text unlike the one before, so that every after is stored whole.
  for (int i = 0; i < 7; ++i) must_write("projects/web/big.md", std::string(kCommitCompactBytes / 4, 'a' + i) + "\n", "Bot B");
  ASSERT_TRUE(commit_pending(*engine));
  EXPECT_GT(committed_with_texts(*engine), 0);
  EXPECT_TRUE(engine->compaction_due);
  for (int i = 0; i < 30 && committed_with_texts(*engine) > 0; ++i) {
    must_write("projects/web/log/2026-01.md", log += "- one more\n", "Bot B");
    writer_settle(*engine);
  }
  EXPECT_EQ(committed_with_texts(*engine), 0);
  EXPECT_EQ(loose_objects(root()), 0u);
}

// One bot that never pauses: its batch is still committed once it is the batch window old, by the
// write that comes then, and its writes are compacted with that commit.
TEST_F(HistoryBatchTest, OneBotFeedingWithoutPauseIsCommittedWithinTheWindow) {
  engine->options.batch_max_writes = 64;
  const auto gap = engine->options.batch_window / 10;
  std::optional<MonoTime> oldest_uncommitted;
  std::string log;
  for (int i = 0; i < 60; ++i) {
    log += fmt::format("- {}\n", i);
    must_write("projects/web/log/2026-01.md", log, "Bot A");
    writer_settle(*engine);
    if (!oldest_uncommitted) oldest_uncommitted = mono;
    if (pending_journal_writes() == 1) oldest_uncommitted = mono;  // a fresh batch began with this write
    EXPECT_LE(mono - *oldest_uncommitted, engine->options.batch_window) << i;
    EXPECT_EQ(committed_with_texts(*engine), 0) << i;
    mono += gap;
  }
  EXPECT_TRUE(head());
}

// Bots writing in turn, each group of commits a pack; the idle writer's compaction steps fold the
// packs once there are enough of them, and the history reads on.
TEST_F(HistoryBatchTest, InterleavedBotsPacksAreFolded) {
  std::string log;
  for (size_t i = 0; engine->history->pack_count() < kPackFoldLimit; ++i) {
    log += fmt::format("- {}\n", i);
    must_write("projects/web/log/2026-01.md", log, i % 2 == 0 ? "Bot A" : "Bot B");
    ASSERT_TRUE(commit_pending(*engine));
  }
  // The fold runs beside the writer, which goes on committing meanwhile; the idle writer takes the
  // fold once it is done, and the packs of the commits made meanwhile stay.
  while (!engine->fold) writer_idle(*engine);
  for (size_t i = 0; i < 3; ++i) {
    log += fmt::format("- while folding {}\n", i);
    must_write("projects/web/log/2026-01.md", log, i % 2 == 0 ? "Bot A" : "Bot B");
    ASSERT_TRUE(commit_pending(*engine));
  }
  while (engine->compaction_due || engine->fold) writer_idle(*engine);
  ASSERT_TRUE(engine->history);
  // The count the writer keeps is the folder's.
  EXPECT_LE(engine->history->pack_count(), kPacksAfterFold + 3);
  EXPECT_EQ(engine->history->pack_count(), history_packs(engine->root()).size());
  EXPECT_EQ(engine->history->history_file_at_head("projects/web/log/2026-01.md"), log);
  EXPECT_TRUE(engine->history->history_content(*head()));
  EXPECT_EQ(pending_journal_writes(), 0u);
}

}  // namespace
}  // namespace ulvane
