/*
 * Drives the undo journal through its public calls against a real SQLite file in a temporary
 * folder. The fixture opens the journal, tests record writes with their before and after texts,
 * and the results are checked through the reading calls or, where the stored form matters, by SQL
 * on the journal's own connection. Texts leave the journal along two paths: compaction after a
 * commit id is set, or held_texts, a store, and moved_to handed to set_commit_id, so that texts
 * and commit id change together. A write must be recorded before it can be committed, and
 * compaction takes only committed writes. The final tests build older tables by hand first, then
 * open them as a journal.
 */
#include "core/store/journal.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <regex>

#include "core/base/text.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

// Leaves undoes unset, so a test that needs the link fills it in itself. The time and offset are
// fixed, which lets a read-back be compared with exact values.
JournalWrite make_write(std::string id, std::string tool = "idrel_log") {
  JournalWrite w;
  w.undo_id = std::move(id);
  w.bot = "Claude Code";
  w.idrel = "site";
  w.tool = std::move(tool);
  w.what = "log line";
  w.at = 1765000000;
  w.offset_min = 60;
  return w;
}

class JournalTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test dereferences an
  // empty journal.
  void SetUp() override {
    auto j = open_journal(dir.path() / "undo.db");
    ASSERT_TRUE(j) << j.error().message;
    // The optional stays empty until the open has succeeded, and it lets a test drop the journal
    // and open the same file again.
    journal.emplace(std::move(*j));
  }
  // The storage class SQLite holds for one column of one change row.
  std::string type_of(const std::string& column, const std::string& undo_id, const std::string& path) {
    // SQLite cannot bind a column name, so it is joined into the text, and callers pass literal
    // names only. The two values are bound.
    auto st = journal->database().prepare("SELECT typeof(" + column + ") FROM changes WHERE undo_id=?1 AND path=?2");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind_text(1, undo_id));
    EXPECT_TRUE(st->bind_text(2, path));
    // A missing row fails here, while a row whose column is NULL still steps and gives the text
    // "null". The two cases therefore cannot be mixed up.
    EXPECT_EQ(*st->step(), sql::Statement::Step::row);
    return st->column_bytes(0);
  }
  // Members are destroyed in reverse order, so the journal goes before the folder that holds its
  // database file. Keep dir declared first.
  TempDir dir;
  std::optional<Journal> journal;
};

TEST_F(JournalTest, RecordsWritesAndReadsThemBack) {
  JournalWrite w = make_write("aaaaaaaaaaaa");
  w.undoes = "bbbbbbbbbbbb";
  // The paths are handed in exactly in the reverse of the order expected back, so the order checks
  // below cannot pass on insertion order.
  std::vector<FileChange> changes = {
      {"projects/site/tasks.md", std::string("old\n"), std::string("new\n")},
      {"projects/site/log/2026-12.md", std::nullopt, std::string("- line\n")},  // created
      {"projects/site/Inbox.md", std::string("x"), std::nullopt},             // deleted
      {"projects/site/empty.md", std::string(""), std::string("")},           // empty, not absent
  };
  ASSERT_TRUE(journal->record_write(w, changes));

  auto got = journal->write_by_undo_id("aaaaaaaaaaaa");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->bot, "Claude Code");
  EXPECT_EQ((*got)->idrel, std::optional<std::string>("site"));
  EXPECT_EQ((*got)->at, 1765000000);
  EXPECT_EQ((*got)->offset_min, 60);
  EXPECT_EQ((*got)->undoes, std::optional<std::string>("bbbbbbbbbbbb"));
  EXPECT_FALSE((*got)->commit_id);
  EXPECT_FALSE((*got)->undone_by);

  auto rows = journal->changes_of("aaaaaaaaaaaa");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  // Byte order: upper-case before lower-case.
  EXPECT_EQ((*rows)[0].path, "projects/site/Inbox.md");
  EXPECT_EQ((*rows)[1].path, "projects/site/empty.md");
  EXPECT_EQ((*rows)[2].path, "projects/site/log/2026-12.md");
  EXPECT_EQ((*rows)[3].path, "projects/site/tasks.md");
  // The flags say whether the file existed on that side. They are kept apart from the texts
  // because a text can also be absent after it was moved out to a blob id.
  EXPECT_TRUE((*rows)[0].had_before);
  EXPECT_FALSE((*rows)[0].has_after);
  EXPECT_FALSE((*rows)[0].after);
  EXPECT_FALSE((*rows)[2].had_before);
  EXPECT_FALSE((*rows)[2].before);
  EXPECT_EQ((*rows)[1].before, std::optional<std::string>(""));
  EXPECT_EQ((*rows)[3].after, std::optional<std::string>("new\n"));

  EXPECT_EQ(type_of("before", "aaaaaaaaaaaa", "projects/site/tasks.md"), "blob");
  // An empty file has to be a zero-length blob: stored as NULL it would look the same as a side
  // that never existed.
  EXPECT_EQ(type_of("after", "aaaaaaaaaaaa", "projects/site/empty.md"), "blob");
  EXPECT_EQ(type_of("before", "aaaaaaaaaaaa", "projects/site/log/2026-12.md"), "null");

  // An unknown id is a successful lookup with an empty optional inside, so callers have two layers
  // to test: the result, then the value.
  auto none = journal->write_by_undo_id("cccccccccccc");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The second write uses another tool and another path. Its change row would not clash with the
// first one's key of undo id and path, so finding x.md alone shows that the failed record left no
// change behind.
TEST_F(JournalTest, DuplicateUndoIdFailsAndKeepsTheFirst) {
  ASSERT_TRUE(journal->record_write(make_write("dupdupdupdup"), {{"projects/a/x.md", std::nullopt, std::string("1")}}));
  JournalWrite again = make_write("dupdupdupdup", "task_add");
  auto r = journal->record_write(again, {{"projects/a/y.md", std::nullopt, std::string("2")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::internal);
  // The journal puts its own prefix before SQLite's message and closes it with a full stop.
  EXPECT_EQ(r.error().message, "Undo journal error: UNIQUE constraint failed: writes.undo_id.");
  auto w = journal->write_by_undo_id("dupdupdupdup");
  EXPECT_EQ((*w)->tool, "idrel_log");
  auto rows = journal->changes_of("dupdupdupdup");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, "projects/a/x.md");
}

TEST_F(JournalTest, DeleteCommitIdsUndoneAndOrders) {
  for (const char* id : {"111111111111", "222222222222", "333333333333"}) {
    ASSERT_TRUE(journal->record_write(make_write(id), {{"projects/a/x.md", std::nullopt, std::string(id)}}));
  }
  // Unknown ids change nothing and succeed.
  EXPECT_TRUE(journal->delete_write("nope"));
  EXPECT_TRUE(journal->mark_undone("nope", "111111111111"));
  EXPECT_TRUE(journal->set_commit_id({"nope"}, "abcdefabcdef"));

  // Deleting a write takes its change rows along; both lookups below must come back empty.
  ASSERT_TRUE(journal->delete_write("222222222222"));
  EXPECT_TRUE(journal->changes_of("222222222222")->empty());
  EXPECT_FALSE(journal->write_by_undo_id("222222222222")->has_value());

  // A write with no changes is accepted and still counts as pending.
  ASSERT_TRUE(journal->record_write(make_write("444444444444"), {}));
  auto pending = journal->pending_writes();
  // Three of the four recorded writes remain, oldest first: 1…, 3… and 4…, with seq rising in the
  // order of recording.
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].undo_id, "111111111111");
  EXPECT_EQ((*pending)[2].undo_id, "444444444444");
  EXPECT_LT((*pending)[0].seq, (*pending)[1].seq);

  // One unknown id in the list does not stop the known ones from being stamped. This leaves
  // 333333333333 as the single pending write.
  ASSERT_TRUE(journal->set_commit_id({"111111111111", "444444444444", "unknown"}, "0123456789ab"));
  // The id given as the undoer was never recorded here, so undone_by need not name an existing
  // write.
  ASSERT_TRUE(journal->mark_undone("111111111111", "555555555555"));
  auto of_commit = journal->writes_of_commit("0123456789ab");
  ASSERT_EQ(of_commit->size(), 2u);
  EXPECT_EQ((*of_commit)[0].undo_id, "444444444444");  // newest first
  EXPECT_EQ((*of_commit)[1].undone_by, std::optional<std::string>("555555555555"));
  ASSERT_EQ(journal->pending_writes()->size(), 1u);
  // Clearing the mark stores NULL, not an empty text.
  ASSERT_TRUE(journal->mark_undone("111111111111", std::nullopt));
  EXPECT_EQ(journal->write_by_undo_id("111111111111")->value().undone_by, std::nullopt);
}

TEST_F(JournalTest, CompactionMovesCommittedTextsToBlobIds) {
  std::map<std::string, std::string> store;  // blob id -> bytes
  int calls = 0;
  BlobStore fake = [&](std::string_view bytes) -> Result<std::string> {
    ++calls;
    // Pads the current store size to 40 characters: the first id is forty zeros, the second ends
    // in 1. Each call adds an entry, so no two calls share an id.
    std::string id = std::string(40 - std::to_string(store.size()).size(), '0') + std::to_string(store.size());
    store[id] = std::string(bytes);
    return id;
  };
  std::vector<std::string> committed;
  for (int i = 0; i < 6; ++i) {
    std::string id = "c0000000000" + std::to_string(i);
    // Odd i gets a before text, so writes 1, 3 and 5 carry two texts and 0, 2 and 4 carry one:
    // nine in all.
    committed.push_back(id);
    // Creations store only an after text; the rest both.
    std::optional<std::string> before = i % 2 ? std::optional<std::string>("before " + id) : std::nullopt;
    ASSERT_TRUE(journal->record_write(make_write(id), {{"projects/a/f.md", before, "after " + id}}));
  }
  // Never given a commit id, so compaction has to pass over it and leave its text in place.
  ASSERT_TRUE(journal->record_write(make_write("uncommitted0"), {{"projects/a/f.md", std::nullopt, std::string("u")}}));
  ASSERT_TRUE(journal->set_commit_id(committed, "0123456789ab"));

  // The result says whether more work is waiting. With one change a write and a limit of 4, the
  // first pass leaves two writes and returns true, the second finishes them and returns false, and
  // the third finds nothing.
  auto first = journal->compact_journal(4, fake);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  auto second = journal->compact_journal(4, fake);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto idle = journal->compact_journal(4, fake);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_EQ(calls, 9);  // 6 after texts and 3 before texts

  for (int i = 0; i < 6; ++i) {
    auto rows = journal->changes_of(committed[i]);
    ASSERT_EQ(rows->size(), 1u);
    const JournalChange& c = (*rows)[0];
    // Once moved, the texts read as absent and only the ids remain, while the flags still tell a
    // creation from an edit. No loader is passed, so nothing is fetched from the store.
    EXPECT_FALSE(c.before);
    EXPECT_FALSE(c.after);
    EXPECT_TRUE(c.has_after);
    EXPECT_EQ(c.had_before, i % 2 == 1);
    ASSERT_TRUE(c.after_oid);
    EXPECT_EQ(store[*c.after_oid], "after " + committed[i]);
    EXPECT_EQ(c.before_oid.has_value(), i % 2 == 1);
    if (c.before_oid) {
      EXPECT_EQ(store[*c.before_oid], "before " + committed[i]);
    }
  }
  auto u = journal->changes_of("uncommitted0");
  EXPECT_EQ((*u)[0].after, std::optional<std::string>("u"));
  EXPECT_FALSE((*u)[0].after_oid);
}

TEST_F(JournalTest, CompactionStoreFailureRollsBackTheWholeRun) {
  for (const char* id : {"r00000000001", "r00000000002"}) {
    ASSERT_TRUE(journal->record_write(make_write(id), {{"projects/a/f.md", std::string("b"), std::string("a")}}));
  }
  ASSERT_TRUE(journal->set_commit_id({"r00000000001", "r00000000002"}, "0123456789ab"));
  int calls = 0;
  BlobStore flaky = [&](std::string_view) -> Result<std::string> {
    // Four texts are due, two for each write. Failing on the third call means ids were already
    // handed out for earlier texts, which the rollback must discard.
    if (++calls == 3) return fail(CoreError::internal("History error: disk full."));
    return std::string(40, 'a');
  };
  auto r = journal->compact_journal(4, flaky);
  ASSERT_FALSE(r);
  // An error from the store comes through with its own wording, without the journal's prefix.
  EXPECT_EQ(r.error().message, "History error: disk full.");  // not wrapped
  // Both writes are checked, because the texts stored before the failure must be back in their
  // rows too.
  for (const char* id : {"r00000000001", "r00000000002"}) {
    auto rows = journal->changes_of(id);
    EXPECT_EQ((*rows)[0].before, std::optional<std::string>("b"));
    EXPECT_FALSE((*rows)[0].before_oid);
  }
}

// A run of several texts stored at once stops at its byte budget (after its first write); a commit's
// own compaction clears the texts and keeps their ids in the transaction that sets the commit id.
TEST_F(JournalTest, CompactionByBudgetAndWithTheCommit) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(fmt::format("b0000000000{}", i));
    ASSERT_TRUE(journal->record_write(make_write(ids.back()), {{"projects/a/f.md", std::string(100, 'b'), std::string(100, 'a')},
                                                               {"projects/a/g.md", std::nullopt, std::string(50, 'g')}}));
  }
  ASSERT_TRUE(journal->set_commit_id({ids[0], ids[1], ids[2]}, "0123456789ab"));
  std::vector<std::size_t> runs;  // texts per store call
  BlobsStore store = [&](const std::vector<std::string_view>& texts) -> Result<std::vector<std::string>> {
    runs.push_back(texts.size());
    std::vector<std::string> out;
    // The id ends in the text's length, so 100 bytes gives 37 zeros and "100". That tells which
    // text landed in which column without keeping a map, though texts of equal length share an id.
    for (std::string_view t : texts) out.push_back(std::string(40 - 3, '0') + fmt::format("{:03}", t.size()));
    return out;
  };
  // 250 bytes a write: a budget of 400 takes two writes, then the third.
  auto first = journal->compact_journal(4, 400, store);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto second = journal->compact_journal(4, 400, store);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  // Each write has three texts, two for f.md and one for g.md. The first run stops once 500 bytes
  // have passed the budget of 400, giving 6 texts, and the second run takes the remaining 3.
  EXPECT_EQ(runs, (std::vector<std::size_t>{6, 3}));
  auto c = journal->changes_of(ids[2]);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].before_oid, std::string(37, '0') + "100");
  EXPECT_FALSE((*c)[1].before_oid);
  EXPECT_EQ((*c)[1].after_oid, std::string(37, '0') + "050");

  // The last two, committed with their texts moved.
  std::size_t taken = 0;
  // The budget is passed by whole writes: after the first, 250 bytes is still under 300, so the
  // second is taken as well. The out value reports how many of the ids were covered, and the
  // result has one entry for each change, here two for each write.
  auto held = journal->held_texts({ids[3], ids[4]}, 300, &taken);
  ASSERT_TRUE(held);
  EXPECT_EQ(taken, 2u);
  ASSERT_EQ(held->size(), 4u);
  std::vector<std::string> blob_ids;
  // Ids are matched to texts by position, so they must be built in the order texts_of yields them.
  // The first letter repeated forty times makes a wrong pairing visible.
  for (std::string_view t : texts_of(*held)) blob_ids.push_back(std::string(40, t.front()));
  ASSERT_TRUE(journal->set_commit_id({ids[3], ids[4]}, "ba9876543210", moved_to(*held, blob_ids)));
  auto w = journal->write_by_undo_id(ids[4]);
  EXPECT_EQ((*w)->commit_id, std::string("ba9876543210"));
  c = journal->changes_of(ids[4]);
  EXPECT_EQ((*c)[0], (JournalChange{"projects/a/f.md", true, true, std::nullopt, std::nullopt, std::string(40, 'b'),
                                    std::string(40, 'a')}));
  EXPECT_EQ((*c)[1].after_oid, std::string(40, 'g'));
  // The texts were already moved with the commit, so this pass must not call the store: the count
  // of runs stays at two.
  auto idle = journal->compact_journal(4, 400, store);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(JournalTest, TextsMovedAtTheCommitGiveTheirPagesBack) {
  // Whole texts of a few kilobytes, each row once a page of its own; moved at the commit, the rows
  // share pages and the file shrinks back to what they hold.
  std::string text(3000, 'x');
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
      ids.push_back(fmt::format("c{:05}{:06}", batch, i));
      // Rotates the letters within a to z. For the first write the shift is 7, so x, at position
      // 23, becomes 30 % 26 = 4, an e.
      for (char& c : text) c = static_cast<char>('a' + (c - 'a' + 7 + i + batch) % 26);
      ASSERT_TRUE(journal->record_write(make_write(ids.back()), {{fmt::format("projects/a/f{}-{}.md", batch, i),
                                                                 text.substr(0, 1500), text.substr(1500)}}));
    }
    // 64 MiB is far above the 90,000 bytes of a batch of thirty writes, so one call covers the
    // whole batch.
    auto held = journal->held_texts(ids, 64u << 20);
    ASSERT_TRUE(held) << held.error().message;
    std::vector<std::string> blob_ids;
    // A batch holds at most 60 texts, so steps of 1000 keep ids from different batches apart:
    // batch 19 starts at 19000.
    for (std::size_t k = 0; k < texts_of(*held).size(); ++k) blob_ids.push_back(fmt::format("{:040}", batch * 1000 + k));
    ASSERT_TRUE(journal->set_commit_id(ids, fmt::format("{:012}", batch), moved_to(*held, blob_ids)));
    // Comes after set_commit_id because the pages become free only once the texts have been
    // cleared from their rows.
    ASSERT_TRUE(journal->give_back_space());
  }
  auto c = journal->changes_of("c00019000029");
  ASSERT_TRUE(c && c->size() == 1u);
  EXPECT_FALSE((*c)[0].before || (*c)[0].after);
  EXPECT_TRUE((*c)[0].before_oid && (*c)[0].after_oid && *(*c)[0].before_oid != *(*c)[0].after_oid);
  // SQLite's page count includes pages on the free list. It is low only if freed pages were really
  // cut from the file, not merely left for reuse.
  auto pages = journal->database().prepare("PRAGMA page_count");
  ASSERT_TRUE(pages && *pages->step() == sql::Statement::Step::row);
  // 600 rows of about 120 bytes and their writes: well under the 600 pages they took one each.
  EXPECT_LT(pages->column_int(0), 150);
}

TEST_F(JournalTest, ReopenKeepsRowsAndUndoIdsDiffer) {
  ASSERT_TRUE(journal->record_write(make_write("keepkeepkeep"), {}));
  // Lets go of the first journal, so the row below must come from the file through a new
  // connection.
  journal.reset();
  auto again = open_journal(dir.path() / "undo.db");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->write_by_undo_id("keepkeepkeep")->has_value());

  const std::regex hex12("[0-9a-f]{12}");
  const std::string a = new_undo_id(1), b = new_undo_id(2);
  EXPECT_TRUE(std::regex_match(a, hex12));
  EXPECT_NE(a, b);

  // SQLite creates a missing database file but not a missing folder, and opening the journal does
  // not create one either. The failure comes back as an error value.
  auto bad = open_journal(dir.path() / "missing-folder" / "undo.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Undo journal error: unable to open database file.");
}

// One month log growing by a line a write in a burst, then compacted by the idle passes after it:
// the file follows what the journal holds instead of its busiest moment.
TEST_F(JournalTest, CompactedSpaceGoesBackToTheFileSystem) {
  // The id comes from the content, so the same log text stored twice gets the same id.
  BlobStore store = [](std::string_view bytes) -> Result<std::string> { return sha256_hex(bytes).substr(0, 40); };
  std::string log = "# Log\n\n";
  for (int i = 0; i < 2000; ++i) {
    std::string before = log;
    log += fmt::format("- line {}\n", i);
    const std::string id = fmt::format("w{:05}", i);
    ASSERT_TRUE(journal->record_write(make_write(id), {FileChange{"projects/site/log/2026-12.md", before, log}}));
    // Committing right after each record makes every one of the 2000 writes eligible for
    // compaction by the time the loop ends.
    ASSERT_TRUE(journal->set_commit_id({id}, "c0ffee000000"));
  }
  // A burst leaves the writer no idle turn; the idle passes after it catch up.
  while (*journal->compact_journal(4, store)) {
  }
  // In write-ahead mode, changed pages stay in the log until a checkpoint. Truncating copies them
  // into the main file and lets it shrink; without this the size read below would be out of date.
  ASSERT_TRUE(journal->database().exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  auto pages = [&](const char* pragma) {
    auto st = journal->database().prepare(pragma);
    EXPECT_TRUE(st && st->step());
    return st->column_int(0);
  };
  // Counts only pages that hold data: 100 pages with 10 free at 4096 bytes is 368,640 bytes, and
  // the file may then be at most twice that.
  const int64_t in_use = (pages("PRAGMA page_count") - pages("PRAGMA freelist_count")) * pages("PRAGMA page_size");
  const auto on_disk = static_cast<int64_t>(std::filesystem::file_size(dir.path() / "undo.db"));
  EXPECT_LE(on_disk, 2 * in_use) << "on disk " << on_disk << ", in use " << in_use;
}

// A record's commit never copies the log into the database at SQLite's usual length; the writer's
// checkpoint_if_due does, and a log no one checkpoints is still copied in at the hard bound.
TEST_F(JournalTest, TheLogIsCheckpointedByTheWriterAndBoundedWithoutIt) {
  const std::filesystem::path db = dir.path() / "undo.db";
  const std::filesystem::path wal = dir.path() / "undo.db-wal";
  // One log frame is a 4096-byte page and SQLite's 24-byte frame header. The bounds below are set
  // in frames and turned into file sizes with this.
  const auto frame = static_cast<std::uintmax_t>(4096 + 24);
  const std::string text(6000, 'x');  // a few frames a record
  int next = 0;
  // The before text never equals the previous record's after, which ends in y, so a record cannot
  // lean on an earlier row and adds a whole text to the log. A failed assertion in here leaves
  // only the lambda, not the test.
  auto record = [&] {
    const std::string id = fmt::format("w{:05}", next++);
    ASSERT_TRUE(journal->record_write(make_write(id), {FileChange{"projects/site/log/2026-12.md", text, text + "y"}}));
  };
  // Commits append to the log file alone, so growth of the main file is the sign that a checkpoint
  // ran.
  const auto db_before = std::filesystem::file_size(db);
  while (std::filesystem::file_size(wal) < (kLogCheckpointFrames + 100) * frame) record();
  EXPECT_EQ(std::filesystem::file_size(db), db_before);  // nothing copied in by the commits
  ASSERT_TRUE(journal->checkpoint_if_due());
  EXPECT_GT(std::filesystem::file_size(db), db_before);
  // Without the writer: the log is copied in (and then reused from its start) once it is that long.
  for (int i = 0; i < 3000; ++i) record();
  // A checkpoint does not normally shorten the log file; later frames overwrite it from the start.
  // Its size therefore shows the longest the log ever got, and 200 frames allow for records that
  // cross the bound.
  EXPECT_LT(std::filesystem::file_size(wal), (kLogCheckpointHard + 200) * frame);
  auto again = journal->pending_writes();
  ASSERT_TRUE(again);
  // Nothing was committed, so every record from both phases must still be pending; checkpoints
  // lose none.
  EXPECT_EQ(again->size(), static_cast<std::size_t>(next));
}

// A journal made before incremental vacuum switches to it once, rows kept.
// A month log of about 8 KB and the same log with `n` more lines.
std::string big_log(int n) {
  std::string s = "# Log 2026-12\n\n";
  for (int i = 0; i < 80 + n; ++i) s += fmt::format("- 2026-12-14 09:{:02} line {} of the month's log\n", i % 60, i);
  return s;
}

// Blobs in memory, standing for the history.
struct Blobs {
  std::map<std::string, std::string> by_id;
  BlobsStore store() {
    return [this](const std::vector<std::string_view>& texts) -> Result<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (std::string_view t : texts) {
        // Ids go out in the order of the texts, which moved_to relies on to pair them. Equal texts
        // share one id and one entry.
        ids.push_back(sha256_hex(t).substr(0, 40));
        by_id[ids.back()] = std::string(t);
      }
      return ids;
    };
  }
  BlobLoad load() {
    return [this](std::string_view id) -> std::optional<std::string> {
      // The map compares plain strings, so the view has to be copied into one for the lookup. An
      // unknown id gives an absent text.
      auto it = by_id.find(std::string(id));
      return it == by_id.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
};

TEST_F(JournalTest, AppendsToALargeFileAreStoredOnceAndReadBackWhole) {
  const std::string path = "projects/site/log/2026-12.md";
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(fmt::format("append{:06}", i));
    // Each before equals the previous write's after, which is the condition for naming that row
    // instead of storing the text again.
    ASSERT_TRUE(journal->record_write(make_write(ids.back()), {{path, big_log(i), big_log(i + 1)}}));
  }
  // Only the first before is whole; every after is a splice, every later before names its row.
  EXPECT_EQ(type_of("before", ids[0], path), "blob");
  for (const std::string& id : ids) {
    EXPECT_EQ(type_of("after", id, path), "null");
    EXPECT_EQ(type_of("after_patch", id, path), "blob");
    if (id != ids[0]) {
      EXPECT_EQ(type_of("before", id, path), "null");
      EXPECT_EQ(type_of("before_from", id, path), "integer");
    }
  }
  // Reads each write from the given index and expects full texts with no blob ids. To rebuild
  // write 2, for instance, the journal starts from big_log(0) and applies the splices of writes 0
  // and 1 for the before, then its own for the after.
  auto check_all = [&](const BlobLoad& load, int from) {
    for (int i = from; i < 5; ++i) {
      auto rows = journal->changes_of(ids[i], load);
      ASSERT_TRUE(rows && rows->size() == 1) << i;
      EXPECT_EQ((*rows)[0].before, big_log(i)) << i;
      EXPECT_EQ((*rows)[0].after, big_log(i + 1)) << i;
      EXPECT_FALSE((*rows)[0].before_oid || (*rows)[0].after_oid) << i;
    }
  };
  // No loader is needed yet, because the chain's one whole text is still in the table.
  check_all({}, 0);
  std::size_t taken = 0;
  auto held = journal->held_texts(ids, SIZE_MAX, &taken);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);  // the one whole text of the chain
  EXPECT_EQ((*held)[0].before, big_log(0));

  // The commit moves the chain's one text into the history: the rows are read through it.
  Blobs blobs;
  auto stored = blobs.store()(texts_of(*held));
  ASSERT_TRUE(stored);
  // Only three of the five writes are committed, yet the text moved out is the base of the whole
  // chain, so the two pending writes also need the loader from here on.
  ASSERT_TRUE(journal->set_commit_id({ids[0], ids[1], ids[2]}, "c1", moved_to(*held, *stored)));
  auto compacted = journal->database().prepare("SELECT count(*) FROM changes WHERE before IS NOT NULL OR after IS NOT NULL");
  ASSERT_TRUE(compacted && *compacted->step() == sql::Statement::Step::row);
  EXPECT_EQ(compacted->column_int(0), 0);
  // Starts at 1 because write 0 now holds its before as a blob id, which the helper does not
  // accept; it is checked separately below.
  check_all(blobs.load(), 1);
  auto first = journal->changes_of(ids[0], blobs.load());
  EXPECT_EQ((*first)[0].before_oid, (*stored)[0]);  // a side kept as a blob id stays one
  EXPECT_EQ((*first)[0].after, big_log(1));
  // Without its blob a rebuilt side is absent, never wrong.
  auto blind = journal->changes_of(ids[3]);
  ASSERT_TRUE(blind);
  EXPECT_FALSE((*blind)[0].before || (*blind)[0].after);

  // A write after the commit starts its own chain with its before whole.
  ASSERT_TRUE(journal->record_write(make_write("append000005"), {{path, big_log(5), big_log(6)}}));
  EXPECT_EQ(type_of("before", "append000005", path), "blob");

  // Removing a write a later one names hands that one its text first.
  ASSERT_TRUE(journal->delete_write(ids[3], blobs.load()));
  EXPECT_EQ(type_of("before", ids[4], path), "blob");
  check_all(blobs.load(), 4);
  // A removed write's after is no longer what the next write's before may name.
  ASSERT_TRUE(journal->delete_write("append000005"));
  ASSERT_TRUE(journal->record_write(make_write("append000006"), {{path, big_log(6), big_log(7)}}));
  EXPECT_EQ(type_of("before", "append000006", path), "blob");
  auto last = journal->changes_of("append000006");
  EXPECT_EQ((*last)[0].before, big_log(6));
  EXPECT_EQ((*last)[0].after, big_log(7));
}

// A history that never commits never empties the cache: the chain is still cut, so a read walks at
// most kJournalChainMax rows, and every text still reads back whole.
TEST_F(JournalTest, AChainWithoutACommitIsCutAtItsLongest) {
  const std::string path = "projects/site/log/2026-12.md";
  // Three writes past the limit show both the cut and references starting again after it.
  const int n = static_cast<int>(kJournalChainMax) + 3;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(journal->record_write(make_write(fmt::format("chain{:07}", i)), {{path, big_log(i), big_log(i + 1)}}));
  }
  for (int i = 0; i < n; ++i) {
    const std::string id = fmt::format("chain{:07}", i);
    // Write 0 and the one at kJournalChainMax hold their before whole, each starting a chain; the
    // writes between them name the row before.
    EXPECT_EQ(type_of("before", id, path), i % kJournalChainMax == 0 ? "blob" : "null") << i;
    auto rows = journal->changes_of(id);
    ASSERT_TRUE(rows && rows->size() == 1) << i;
    EXPECT_EQ((*rows)[0].before, big_log(i)) << i;
    EXPECT_EQ((*rows)[0].after, big_log(i + 1)) << i;
  }
}

TEST_F(JournalTest, SplicesAreTakenOnlyWhereTheyPay) {
  const std::string big = big_log(0);
  // after_type is the storage class expected in the after column: "blob" for a text kept whole,
  // "null" when a splice replaces it or when the file was deleted and there is no after.
  struct Case {
    const char* name;
    std::optional<std::string> before, after;
    const char* after_type;
  } cases[] = {
      {"small file", std::string("a\n"), std::string("a\nb\n"), "blob"},
      {"rewritten", big, std::string(big.rbegin(), big.rend()), "blob"},
      {"created", std::nullopt, big, "blob"},
      {"deleted", big, std::nullopt, "null"},
      {"line in the middle", big, big.substr(0, big.size() / 2) + "- inserted\n" + big.substr(big.size() / 2), "null"},
      {"lines cut out", big, big.substr(0, 1000) + big.substr(1100), "null"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = fmt::format("splice{:06}", n++);
    ASSERT_TRUE(journal->record_write(make_write(id), {{"projects/site/a.md", c.before, c.after}})) << c.name;
    EXPECT_EQ(type_of("after", id, "projects/site/a.md"), c.after_type) << c.name;
    auto rows = journal->changes_of(id);
    ASSERT_TRUE(rows) << c.name;
    EXPECT_EQ((*rows)[0].before, c.before) << c.name;
    EXPECT_EQ((*rows)[0].after, c.after) << c.name;
  }
  // A splice fits only the text it was made from. Applied to a base that is too short it gives no
  // text at all, not a wrong one.
  EXPECT_EQ(apply_journal_splice("short", *journal_splice(big, big + "x")), std::nullopt);
}

TEST(JournalSchema, AJournalMadeBeforeSplicesKeepsItsRowsAndTakesNewOnes) {
  TempDir dir;
  {
    // The block closes this plain connection before the journal opens the same file.
    auto db = sql::Database::open(dir.path() / "undo.db", sql::OpenMode::read_write_create);
    ASSERT_TRUE(db);
    // These tables lack the after_patch and before_from columns that splices and references use.
    // The first row already has its texts as blob ids and the second still holds them whole, so
    // both older forms are covered.
    ASSERT_TRUE(db->exec(
        "CREATE TABLE writes(seq INTEGER PRIMARY KEY AUTOINCREMENT, undo_id TEXT NOT NULL UNIQUE, commit_id TEXT,"
        " bot TEXT NOT NULL, idrel TEXT, tool TEXT NOT NULL, what TEXT NOT NULL, at INTEGER NOT NULL,"
        " offset_min INTEGER NOT NULL, undoes TEXT, undone_by TEXT);"
        "CREATE TABLE changes(undo_id TEXT NOT NULL, path TEXT NOT NULL, had_before INTEGER NOT NULL,"
        " has_after INTEGER NOT NULL, before BLOB, after BLOB, before_oid TEXT, after_oid TEXT,"
        " PRIMARY KEY(undo_id, path));"
        "INSERT INTO writes(undo_id, commit_id, bot, tool, what, at, offset_min)"
        " VALUES('old000000001', 'c0', 'Bot', 'idrel_log', 'x', 1, 0), ('old000000002', NULL, 'Bot', 'idrel_log', 'y', 2, 0);"
        "INSERT INTO changes VALUES('old000000001', 'projects/site/a.md', 1, 1, NULL, NULL, 'b0', 'b1');"));
    auto ins = db->prepare("INSERT INTO changes VALUES('old000000002', 'projects/site/a.md', 1, 1, ?1, ?2, NULL, NULL)");
    ASSERT_TRUE(ins && ins->bind_blob(1, big_log(0)) && ins->bind_blob(2, big_log(1)) && ins->run());
  }
  auto journal = open_journal(dir.path() / "undo.db");
  ASSERT_TRUE(journal) << journal.error().message;
  auto old1 = journal->changes_of("old000000001");
  ASSERT_TRUE(old1 && old1->size() == 1);
  EXPECT_EQ((*old1)[0], (JournalChange{"projects/site/a.md", true, true, std::nullopt, std::nullopt, "b0", "b1"}));
  auto old2 = journal->changes_of("old000000002");
  EXPECT_EQ((*old2)[0].before, big_log(0));
  EXPECT_EQ((*old2)[0].after, big_log(1));
  // The before equals the after of an older row that has no splice columns filled in, and the new
  // write must still read back whole beside it.
  ASSERT_TRUE(journal->record_write(make_write("new000000001"), {{"projects/site/a.md", big_log(1), big_log(2)}}));
  auto fresh = journal->changes_of("new000000001");
  EXPECT_EQ((*fresh)[0].before, big_log(1));
  EXPECT_EQ((*fresh)[0].after, big_log(2));
  auto pending = journal->pending_writes();
  ASSERT_TRUE(pending);
  // The two are old000000002 and the new write; old000000001 already carries a commit id.
  EXPECT_EQ(pending->size(), 2u);
}

TEST(JournalSpace, OldJournalSwitchesToIncrementalVacuumOnce) {
  TempDir dir;
  {
    auto db = sql::Database::open(dir.path() / "undo.db", sql::OpenMode::read_write_create);
    // Only the writes table exists here, with no changes table, and auto_vacuum is left at
    // SQLite's default.
    ASSERT_TRUE(db && db->exec("CREATE TABLE writes(seq INTEGER PRIMARY KEY AUTOINCREMENT, undo_id TEXT NOT NULL UNIQUE,"
                               " commit_id TEXT, bot TEXT NOT NULL, idrel TEXT, tool TEXT NOT NULL, what TEXT NOT NULL,"
                               " at INTEGER NOT NULL, offset_min INTEGER NOT NULL, undoes TEXT, undone_by TEXT);"
                               "INSERT INTO writes(undo_id, bot, tool, what, at, offset_min)"
                               " VALUES('abc', 'Bot', 'idrel_log', 'w', 1, 0);"));
  }
  auto journal = open_journal(dir.path() / "undo.db");
  ASSERT_TRUE(journal) << journal.error().message;
  // On a database that already has tables, SQLite switches from no auto-vacuum to incremental only
  // through a VACUUM, which rewrites the file. That is why the old row is read back afterwards.
  auto st = journal->database().prepare("PRAGMA auto_vacuum");
  ASSERT_TRUE(st && st->step());
  EXPECT_EQ(st->column_int(0), 2);  // incremental
  auto kept = journal->write_by_undo_id("abc");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->bot, "Bot");
}

}  // namespace
}  // namespace ulvane
