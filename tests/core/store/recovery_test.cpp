/*
 * Stops the journal, file and commit steps of a write at chosen points and checks that recovery
 * brings the Library to a settled state. The fixture's write and commit_pending play the writer,
 * recover plays the next open, and what passes between them is on disk: the journal's before and
 * after texts, the files themselves and the git history. For a crash, a forked child runs the step
 * and exits at a named point while the parent recovers what it left. Several tests recover twice,
 * since a second run must find nothing to do. The last test covers the clearing of locks and
 * temporary files that precedes recovery.
 */
#include "core/store/recovery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/base/atomic_write.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/store/crash_point.hpp"
#include "core/store/history_walk.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

// The Library as the writer leaves it: journal and history on disk, no handle kept open, so a
// forked child that crashes and the parent that recovers never share a connection.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child is forked at the death statement and goes on with the current lib.
    // The "threadsafe" style would start the test again from its beginning in a new process, so
    // the parent would not be recovering what the child left.
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(ensure_library_dirs(lib.path()));
    ASSERT_TRUE(open_history(lib.path()));
    ASSERT_TRUE(open_journal(journal_path()));
  }
  // From here on the process stops dead at the named point, as a power cut would.
  void crash_at(std::string point) {
    // _Exit runs no destructors or exit handlers, so the child neither closes its journal in good
    // order nor destroys its copy of lib, whose folder the parent still needs. The closure owns
    // the name, as the hook outlives the call to crash_at.
    crash = [point = std::move(point)](std::string_view at) {
      if (at == point) std::_Exit(kCrashExitCode);
    };
  }
  std::filesystem::path journal_path() const { return state_dir(lib.path()) / "undo.db"; }

  // What the guarded write does, in its order: record, then write the files one by one.
  void write(const std::string& undo_id, const std::string& idrel, const std::vector<FileChange>& changes) {
    // The ASSERT macros return from this helper alone, not from the test that called it.
    auto journal = open_journal(journal_path());
    ASSERT_TRUE(journal);
    JournalWrite w;
    w.undo_id = undo_id;
    w.bot = "Claude Code";
    w.idrel = idrel;
    w.tool = "idrel_write";
    w.what = "write " + undo_id;
    w.at = 1765000000;
    // The record must come before the first file is touched: its after texts are what lets
    // recovery finish a write that stopped halfway.
    ASSERT_TRUE(journal->record_write(w, changes));
    crash_point(crash, "test:after-record");
    for (const FileChange& c : changes) {
      const auto target = lib.path() / c.path;
      // A change without an after text is a deletion.
      if (c.after) {
        ASSERT_TRUE(atomic_write(target, *c.after));
      } else {
        std::filesystem::remove(target);
      }
      // Passed after each file, so a hook on this name stops after the first one: of two changes,
      // one is on disk and the other is not.
      crash_point(crash, "test:after-file");
    }
  }
  // Commits the pending writes as the writer's batch does.
  void commit_pending() {
    auto journal = open_journal(journal_path());
    auto history = open_history(lib.path());
    std::vector<std::string> ids, paths;
    // Copied into a local first, because a range-for directly over the dereferenced temporary
    // would loop over a destroyed object before C++23. The changes below are copied for the same
    // reason.
    const std::vector<JournalWrite> writes = *journal->pending_writes();
    for (const JournalWrite& w : writes) {
      ids.push_back(w.undo_id);
      const std::vector<JournalChange> changes = *journal->changes_of(w.undo_id);
      for (const JournalChange& c : changes) paths.push_back(c.path);
    }
    // The pending writes go into one commit together, and their paths are gathered in journal
    // order.
    auto commit = history->commit_paths(paths, "Claude Code", "claude-code", "batch\n", 1765000000, 0);
    ASSERT_TRUE(commit);
    // At this point the history already has the commit while the journal still counts the writes
    // as pending, the gap that recovery has to close without committing twice.
    crash_point(crash, "test:after-commit");
    ASSERT_TRUE(journal->set_commit_id(ids, *commit));
  }
  // Runs recovery as the next open does and answers what it printed (a death test's child
  // cannot capture: its stderr is already the parent's).
  std::string recover(bool capture = true) {
    // Comes before the history is used: a stopped process can leave git lock files behind, and a
    // leftover index.lock makes later index updates fail.
    clear_git_locks(lib.path());
    auto history = open_history(lib.path());
    auto journal = open_journal(journal_path());
    EXPECT_TRUE(history && journal);
    if (capture) ::testing::internal::CaptureStderr();
    // The hook is handed on, so a test can stop recovery itself at one of its own points.
    Status s = recover_pending(lib.path(), *history, *journal, crash);
    std::string err = capture ? ::testing::internal::GetCapturedStderr() : "";
    // The streamed part is evaluated only when the expectation fails, so error() is not asked for
    // on success.
    EXPECT_TRUE(s) << s.error().message;
    return err;
  }
  // Empty while the history has no commit; tests that dereference it rely on one being there.
  std::optional<std::string> head() { return open_history(lib.path())->head_commit_id(); }
  std::string head_message() {
    auto h = open_history(lib.path());
    git_object* obj = nullptr;
    EXPECT_EQ(git_revparse_single(&obj, h->repository(), "HEAD"), 0);
    // Takes ownership of the object. Being declared after h, it is released first, which libgit2
    // needs, as an object must not outlive its repository.
    git::Object o(obj);
    // The text belongs to the commit object, so it is copied into the returned string before o is
    // released. The cast relies on HEAD naming a commit.
    return git_commit_message(reinterpret_cast<git_commit*>(o.get()));
  }
  std::string head_author() {
    auto h = open_history(lib.path());
    git_object* obj = nullptr;
    EXPECT_EQ(git_revparse_single(&obj, h->repository(), "HEAD"), 0);
    git::Object o(obj);
    // The signature is owned by the commit too, hence the new string built from it.
    const git_signature* a = git_commit_author(reinterpret_cast<git_commit*>(o.get()));
    return std::string(a->name) + " <" + a->email + ">";
  }
  // Counts the writes not yet tied to a commit; set_commit_id takes them off this list.
  size_t pending() { return open_journal(journal_path())->pending_writes()->size(); }

  // EXPECT_EXIT asks for exactly this code, so a child that ends for another reason fails the
  // test.
  static constexpr int kCrashExitCode = 86;
  TempDir lib;
  // Tests call crash_at inside the forked child, so the parent's copy stays unset and its own
  // recovery runs to the end.
  CrashHook crash;
};

TEST_F(RecoveryTest, CleanLibraryChangesNothingAndPrintsNothing) {
  write("aaaaaaaaaaa1", "site", {{"projects/site/idrel.md", std::nullopt, std::string("# Site\n")}});
  commit_pending();
  const auto before = head();
  EXPECT_EQ(recover(), "");
  // An unchanged head shows that recovery made no empty commit.
  EXPECT_EQ(head(), before);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(RecoveryTest, StopAfterRecordBeforeAnyFileDropsTheWrite) {
  // Put on disk without the journal or a commit, so the history does not know this file.
  lib.write("projects/site/tasks.md", "old\n");
  EXPECT_EXIT(
      {
        crash_at("test:after-record");
        write("bbbbbbbbbbb1", "site", {{"projects/site/tasks.md", std::string("old\n"), std::string("new\n")}});
      },
      ::testing::ExitedWithCode(kCrashExitCode), "");
  // The record survived the stop, but tasks.md still has its before text. With no sign of the
  // write on disk, recovery takes it as never begun and drops it rather than carrying it out.
  EXPECT_EQ(pending(), 1u);
  EXPECT_EQ(recover(), "");
  EXPECT_EQ(pending(), 0u);
  // Two layers: the lookup itself succeeds, and the optional inside it is empty because the record
  // is gone.
  EXPECT_FALSE(open_journal(journal_path())->write_by_undo_id("bbbbbbbbbbb1")->has_value());
  EXPECT_EQ(lib.read("projects/site/tasks.md"), "old\n");
  EXPECT_FALSE(head());  // nothing to commit: the file was never in the history
}

TEST_F(RecoveryTest, StopBetweenTwoFilesFinishesTheWriteInItsBatchsCommit) {
  write("ccccccccccc0", "site", {{"projects/site/idrel.md", std::nullopt, std::string("# Site\n")}});
  commit_pending();
  EXPECT_EXIT(
      {
        crash_at("test:after-file");
        write("ccccccccccc1", "site",
              {{"bots/claude-code.md", std::nullopt, std::string("---\nidrels: {site: read-write}\n---\n")},
               {"projects/site/idrel.md", std::string("# Site\n"), std::string("# Site\n> goal\n")}});
      },
      ::testing::ExitedWithCode(kCrashExitCode), "");
  // The changes are written in the order given, so the stop leaves the bot's file new and idrel.md
  // old. That one new file is the evidence that makes recovery finish the other from the journal.
  EXPECT_TRUE(lib.exists("bots/claude-code.md"));
  EXPECT_EQ(lib.read("projects/site/idrel.md"), "# Site\n");

  const std::string err = recover();
  EXPECT_EQ(lib.read("projects/site/idrel.md"), "# Site\n> goal\n");
  const std::string id = *head();
  // The count is of writes, not files: one write with two files gives 1.
  EXPECT_EQ(err, "ulvane: recovered 1 uncommitted write(s) into commit " + id + "\n");
  EXPECT_EQ(head_message(),
            "idrel_write site: write ccccccccccc1\n\n"
            "Bot: Claude Code\nIdrel: site\nTool: idrel_write\nPaths: bots/claude-code.md, projects/site/idrel.md\n"
            "Undo-Ids: ccccccccccc1\n");
  EXPECT_EQ(head_author(), "Claude Code <claude-code>");
  auto journal = open_journal(journal_path());
  // The journal must name the same commit as the history, or the write would still be pending at
  // the next open.
  EXPECT_EQ((*journal->write_by_undo_id("ccccccccccc1"))->commit_id, std::optional<std::string>(id));
  EXPECT_EQ(open_history(lib.path())->history_file_at_head("projects/site/idrel.md"),
            std::optional<std::string>("# Site\n> goal\n"));
  EXPECT_EQ(recover(), "");  // settled: a second open finds nothing
}

TEST_F(RecoveryTest, DeletionIsFinishedOnlyWhenTheWriteReachedTheDisk) {
  lib.write("projects/site/inbox.md", "- note\n");
  lib.write("projects/site/tasks.md", "old\n");
  write("ddddddddddd0", "site",
        {{"projects/site/inbox.md", std::nullopt, std::string("- note\n")},
         {"projects/site/tasks.md", std::nullopt, std::string("old\n")}});
  commit_pending();

  // Another file of the write shows its after text: the deletion is carried out.
  lib.write("projects/site/tasks.md", "new\n");
  {
    auto journal = open_journal(journal_path());
    // Recorded without writing files. Together with tasks.md already set to its new text, this is
    // the state of a write that stopped before its deletion.
    JournalWrite w{0, "ddddddddddd1", {}, "Codex", "site", "idrel_write", "move note", 1765000000, 0, {}, {}};
    // A file due for deletion has no after text to compare, and its presence alone cannot tell
    // whether the write began. The answer has to come from the other file.
    ASSERT_TRUE(journal->record_write(w, {{"projects/site/inbox.md", std::string("- note\n"), std::nullopt},
                                          {"projects/site/tasks.md", std::string("old\n"), std::string("new\n")}}));
  }
  recover();
  EXPECT_FALSE(lib.exists("projects/site/inbox.md"));
  // The deletion must also reach the commit, not just the disk.
  EXPECT_EQ(open_history(lib.path())->history_file_at_head("projects/site/inbox.md"), std::nullopt);

  // No file shows it: the write is dropped and the file stays.
  lib.write("projects/site/inbox.md", "- again\n");
  write("ddddddddddd2", "site", {{"projects/site/inbox.md", std::nullopt, std::string("- again\n")}});
  commit_pending();
  {
    auto journal = open_journal(journal_path());
    JournalWrite w{0, "ddddddddddd3", {}, "Codex", "site", "idrel_write", "drop", 1765000000, 0, {}, {}};
    // A lone deletion with its file still present leaves no evidence, so the file is kept rather
    // than deleted on a guess.
    ASSERT_TRUE(journal->record_write(w, {{"projects/site/inbox.md", std::string("- again\n"), std::nullopt}}));
  }
  EXPECT_EQ(recover(), "");
  EXPECT_EQ(lib.read("projects/site/inbox.md"), "- again\n");
  EXPECT_FALSE(open_journal(journal_path())->write_by_undo_id("ddddddddddd3")->has_value());
}

TEST_F(RecoveryTest, StopAfterTheCommitAttachesWritesToHead) {
  write("eeeeeeeeeee1", "site", {{"projects/site/idrel.md", std::nullopt, std::string("# Site\n")}});
  EXPECT_EXIT(
      {
        crash_at("test:after-commit");
        commit_pending();
      },
      ::testing::ExitedWithCode(kCrashExitCode), "");
  // The child's commit is on disk, so the parent sees it although the journal was not updated.
  const auto committed = head();
  ASSERT_TRUE(committed);
  // The line reads the same whether recovery made the commit or found it at the head.
  EXPECT_EQ(recover(), "ulvane: recovered 1 uncommitted write(s) into commit " + *committed + "\n");
  EXPECT_EQ(head(), committed);  // no new commit
  EXPECT_EQ(pending(), 0u);

  // Recovery's own stop between its commit and the journal update converges the same way.
  write("eeeeeeeeeee2", "site", {{"projects/site/idrel.md", std::string("# Site\n"), std::string("# S\n")}});
  lib.write("projects/site/idrel.md", "# S\n");
  // The child stops inside recover_pending, after its commit. The parent must then find that
  // commit and attach the write to it; a second commit would change the head once more.
  EXPECT_EXIT(
      {
        crash_at("recovery:after-commit");
        recover(false);
      },
      ::testing::ExitedWithCode(kCrashExitCode), "");
  const auto recovery_commit = head();
  EXPECT_NE(recovery_commit, committed);
  EXPECT_EQ(recover(), "ulvane: recovered 1 uncommitted write(s) into commit " + *recovery_commit + "\n");
  EXPECT_EQ(head(), recovery_commit);
}

TEST_F(RecoveryTest, HandEditsAndWritesOfTwoIdrelsEachGetTheirCommit) {
  // One write may touch two Idrels; committing it gives both files a known starting text in the
  // history.
  write("fffffffffff0", "a", {{"projects/a/idrel.md", std::nullopt, std::string("a\n")},
                              {"projects/b/idrel.md", std::nullopt, std::string("b\n")}});
  commit_pending();
  // Found at a clean start: no write of Ulvane's was lost, and the line says what was committed.
  lib.write("projects/a/idrel.md", "edited by hand\n");
  std::string err = recover();
  EXPECT_EQ(err, "ulvane: committed 1 file(s) changed outside Ulvane into commit " + *head() + "\n");
  // Changes that no journal record explains are committed under Ulvane's name, with "-" for the
  // Idrel and an empty list of undo ids.
  EXPECT_EQ(head_message(),
            "recovery -: files changed outside Ulvane\n\n"
            "Bot: Ulvane\nIdrel: -\nTool: recovery\nPaths: projects/a/idrel.md\nUndo-Ids: \n");
  EXPECT_EQ(head_author(), "Ulvane <ulvane>");

  // Writes of two Idrels, then a hand edit over the first: each write's batch as it wrote it, the
  // edit on top.
  write("fffffffffff1", "a", {{"projects/a/idrel.md", std::string("edited by hand\n"), std::string("a2\n")}});
  write("fffffffffff2", "b", {{"projects/b/idrel.md", std::string("b\n"), std::string("b2\n")}});
  // The disk now matches neither the before nor the after text of the first write. It must still
  // be recovered as a write, with the edit kept apart.
  lib.write("projects/a/idrel.md", "a3 by hand\n");
  err = recover();
  auto history = open_history(lib.path());
  std::vector<std::string> messages, ids;
  // The walk runs from the newest commit back, and returning false ends it: two commits answer
  // true, the third false. So index 2 is the oldest of the three and 0 the head.
  ASSERT_TRUE(walk_history(*history, [&](const HistoryCommit& c) -> Result<bool> {
    messages.push_back(c.author + ": " + c.message);
    ids.push_back(c.commit);
    return messages.size() < 3;
  }));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2],
            "Claude Code: idrel_write a: write fffffffffff1\n\n"
            "Bot: Claude Code\nIdrel: a\nTool: idrel_write\nPaths: projects/a/idrel.md\nUndo-Ids: fffffffffff1\n");
  EXPECT_EQ(messages[1],
            "Claude Code: idrel_write b: write fffffffffff2\n\n"
            "Bot: Claude Code\nIdrel: b\nTool: idrel_write\nPaths: projects/b/idrel.md\nUndo-Ids: fffffffffff2\n");
  EXPECT_EQ(messages[0],
            "Ulvane: recovery -: files changed outside Ulvane\n\n"
            "Bot: Ulvane\nIdrel: -\nTool: recovery\nPaths: projects/a/idrel.md\nUndo-Ids: \n");
  // The lines are printed in the order the commits were made, the reverse of the walk.
  EXPECT_EQ(err, "ulvane: recovered 1 uncommitted write(s) into commit " + ids[2] +
                     "\nulvane: recovered 1 uncommitted write(s) into commit " + ids[1] +
                     "\nulvane: committed 1 file(s) changed outside Ulvane into commit " + ids[0] + "\n");
  EXPECT_EQ(history->history_file_at_head("projects/a/idrel.md"), std::optional<std::string>("a3 by hand\n"));
  // The first batch holds the file as its write left it, not as the hand made it later.
  auto batch = history->history_content(ids[2]);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->files.size(), 1u);
  // This text comes from the journal, since the disk held the later edit by the time of recovery.
  EXPECT_EQ(batch->files[0].after, std::optional<std::string>("a2\n"));
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(recover(), "");
}

TEST_F(RecoveryTest, StoredPathsThatLeaveTheLibraryAreNeverTouched) {
  TempDir outside;
  // The first two ".." climb back to the Library's root and the third to its parent, so the path
  // reaches the other temporary folder as long as both share that parent.
  const std::string escape = "projects/site/../../../" + outside.path().filename().string() + "/x.md";
  lib.write("projects/site/idrel.md", "# Site\n");
  {
    auto journal = open_journal(journal_path());
    JournalWrite w{0, "ggggggggggg1", {}, "Eve", "site", "idrel_write", "escape", 1765000000, 0, {}, {}};
    // idrel.md already shows its after text, so the write counts as begun and recovery has cause
    // to create the missing file. Without that, the write would be dropped and the path check not
    // put to the test.
    ASSERT_TRUE(journal->record_write(w, {{escape, std::nullopt, std::string("owned")},
                                          {"projects/site/idrel.md", std::nullopt, std::string("# Site\n")}}));
  }
  // This helper expects success: a stored path that climbs out is passed over while the rest is
  // recovered.
  recover();
  EXPECT_FALSE(outside.exists("x.md"));
  // The climbing path must not appear in the commit message either.
  EXPECT_EQ(head_message().find(".."), std::string::npos);

  // A link planted inside an Idrel that leads out is refused, not written through.
  std::filesystem::create_symlink(outside.path(), lib.path() / "projects" / "site" / "linked");
  lib.write("projects/site/other.md", "now\n");
  {
    auto journal = open_journal(journal_path());
    JournalWrite w{0, "ggggggggggg2", {}, "Eve", "site", "idrel_write", "link", 1765000000, 0, {}, {}};
    // This path has no ".." in its text, so the escape shows only once the link is resolved.
    // other.md again makes the write count as begun.
    ASSERT_TRUE(journal->record_write(w, {{"projects/site/linked/y.md", std::nullopt, std::string("owned")},
                                          {"projects/site/other.md", std::nullopt, std::string("now\n")}}));
  }
  auto history = open_history(lib.path());
  auto journal = open_journal(journal_path());
  // Called directly because recover expects success. Here the refusal ends recovery with an error,
  // unlike the climbing path above, which is skipped.
  Status s = recover_pending(lib.path(), *history, *journal);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "That path points outside the Idrel.");
  EXPECT_FALSE(outside.exists("y.md"));
}

TEST(ClearGitLocks, RemovesLocksAndTempFilesOnly) {
  TempDir lib, outside;
  ASSERT_TRUE(ensure_library_dirs(lib.path()));
  ASSERT_TRUE(open_history(lib.path()));
  const std::string deep = "projects/a/1/2/3/4/5/6/7/8/.ulvane-deep01.tmp";  // nine levels below projects
  // pack-1111.idx has no .pack beside it and goes, while the pack-2222 pair below stays. The
  // temporary file under folder 7 is at level eight, the deepest that is swept.
  for (const char* f : {".ulvane/history/index.lock", ".ulvane/history/HEAD.lock", ".ulvane/history/refs/heads/main.lock",
                        "projects/site/log/.ulvane-a1b2c3.tmp", "bots/.ulvane-zzzzzz.tmp",
                        ".ulvane/ingests/.ulvane-qqqqqq.tmp", "projects/a/1/2/3/4/5/6/7/.ulvane-ok0001.tmp",
                        ".ulvane/history/objects/pack/pack_git2_a1b2c3", ".ulvane/history/objects/pack/pack-1111.idx"}) {
    lib.write(f, "x");
  }
  for (const char* f : {".ulvane/history/objects/pack/pack-2222.idx", ".ulvane/history/objects/pack/pack-2222.pack"}) {
    lib.write(f, "keep");
  }
  // Near misses: the first lacks the prefix, the second the .tmp ending, and the third is a lock
  // name in a folder where locks are not looked for.
  for (const char* f : {"projects/site/log/other.tmp", "projects/site/.ulvane-notes.md", ".ulvane/history/objects/x.lock"}) {
    lib.write(f, "keep");
  }
  lib.write(deep, "x");
  // A folder with a lock name is kept, but the search still goes into it and removes the lock file
  // inside.
  std::filesystem::create_directories(lib.path() / ".ulvane/history/refs/heads/dir.lock");
  lib.write(".ulvane/history/refs/heads/dir.lock/inner.lock", "x");
  std::filesystem::create_directories(lib.path() / ".ulvane/history/config.lock");
  outside.write(".ulvane-victim1.tmp", "not ours");
  // Were the link followed, the file outside would match the temporary name and be deleted.
  std::filesystem::create_symlink(outside.path(), lib.path() / "projects" / "site" / "linked");

  clear_git_locks(lib.path());

  for (const char* gone : {".ulvane/history/index.lock", ".ulvane/history/HEAD.lock", ".ulvane/history/refs/heads/main.lock",
                           "projects/site/log/.ulvane-a1b2c3.tmp", "bots/.ulvane-zzzzzz.tmp",
                           ".ulvane/ingests/.ulvane-qqqqqq.tmp", "projects/a/1/2/3/4/5/6/7/.ulvane-ok0001.tmp",
                           ".ulvane/history/refs/heads/dir.lock/inner.lock",
                           ".ulvane/history/objects/pack/pack_git2_a1b2c3", ".ulvane/history/objects/pack/pack-1111.idx"}) {
    EXPECT_FALSE(lib.exists(gone)) << gone;
  }
  for (const char* kept : {"projects/site/log/other.tmp", "projects/site/.ulvane-notes.md",
                           ".ulvane/history/objects/x.lock", ".ulvane/history/refs/heads/dir.lock",
                           ".ulvane/history/config.lock", ".ulvane/history/objects/pack/pack-2222.idx",
                           ".ulvane/history/objects/pack/pack-2222.pack"}) {
    EXPECT_TRUE(lib.exists(kept)) << kept;
  }
  EXPECT_TRUE(lib.exists(deep));
  EXPECT_TRUE(outside.exists(".ulvane-victim1.tmp"));
  // The history must still open after the clearing, so nothing the repository needs was removed.
  EXPECT_TRUE(open_history(lib.path()));
}

}  // namespace
}  // namespace ulvane
