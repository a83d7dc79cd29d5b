#include "core/store/wal_batching_vfs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/store/sqlite_db.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

sql::Database open_db(const fs::path& file, sql::OpenMode mode = sql::OpenMode::read_write_create) {
  auto db = sql::Database::open(file, mode);
  EXPECT_TRUE(db) << (db ? "" : db.error().text);
  return std::move(*db);
}

// The statement stepped to its first row.
sql::Statement first_row(sql::Database& db, const char* query) {
  auto st = db.prepare(query);
  EXPECT_TRUE(st);
  auto s = st->step();
  EXPECT_TRUE(s && *s == sql::Statement::Step::row);
  return std::move(*st);
}

std::int64_t scalar(sql::Database& db, const char* query) { return first_row(db, query).column_int(0); }
std::string text_of(sql::Database& db, const char* query) { return first_row(db, query).column_bytes(0); }

void insert(sql::Database& db, int id, const std::string& body) {
  auto st = db.prepare("INSERT OR REPLACE INTO t(id, body) VALUES(?1, ?2)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_int(1, id));
  ASSERT_TRUE(st->bind_text(2, body));
  ASSERT_TRUE(st->run());
}

// What a transaction leaves must already be in the log file when its commit returns: a process
// killed right then, and a reader that rebuilds the log's index from the file alone, still find it.
// The small page cache makes a transaction spill pages into the log and write them again before
// the commit, the path on which SQLite rewrites frame headers after the commit frame.
TEST(WalBatchingVfs, ACommittedTransactionIsInTheFileWhenTheCommitReturns) {
  ASSERT_NE(sql::wal_batching_vfs(), nullptr);
  struct Case {
    const char* name;
    int rows;
    int body_bytes;
    int cache_pages;
  };
  const Case cases[] = {
      {"one small row", 1, 20, 2000},
      {"pages spilled and written again", 400, 900, 2},
      {"larger than one gathered write", 300, 40000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "t.db";
    {
      sql::Database db = open_db(file);
      ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = sql::Database::open(file, sql::OpenMode::read_write_create);
      if (!db) ::_exit(2);
      const std::string pragma = "PRAGMA cache_size=" + std::to_string(c.cache_pages) + ";";
      if (!db->exec(pragma.c_str()) || !db->begin()) ::_exit(3);
      for (int i = 0; i < c.rows; ++i) {
        auto st = db->prepare("INSERT INTO t(id, body) VALUES(?1, ?2)");
        if (!st || !st->bind_int(1, i) || !st->bind_text(2, std::string(c.body_bytes, 'a' + i % 26)) || !st->run()) {
          ::_exit(4);
        }
        // Rows written before are changed again within the same transaction.
        if (i % 7 == 0) {
          if (!db->exec("UPDATE t SET body = body || 'x' WHERE id % 5 = 0")) ::_exit(5);
        }
      }
      if (!db->commit()) ::_exit(6);
      ::_exit(0);  // no close: as a kill right after the commit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Without its shared-memory index the log is read again from the file, checksums and all.
    fs::remove(dir / "t.db-shm");
    sql::Database db = open_db(file);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM t"), c.rows);
    EXPECT_EQ(text_of(db, "PRAGMA integrity_check"), "ok");
  }
}

// Another connection sees each commit at once and the file stays whole through checkpoints, the
// log restarting and a reopen.
TEST(WalBatchingVfs, ReadersSeeEveryCommitThroughCheckpointsAndRestarts) {
  TempDir dir;
  const fs::path file = dir / "t.db";
  sql::Database writer = open_db(file);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=20;"
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"));
  sql::Database reader = open_db(file, sql::OpenMode::read_only);
  for (int i = 0; i < 300; ++i) {
    insert(writer, i % 50, std::string(3000 + i, static_cast<char>('a' + i % 26)));
    auto st = reader.prepare("SELECT length(body) FROM t WHERE id = ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_int(1, i % 50));
    auto s = st->step();
    ASSERT_TRUE(s && *s == sql::Statement::Step::row);
    ASSERT_EQ(st->column_int(0), 3000 + i) << "after commit " << i;
    if (i % 100 == 99) {
      ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
  }
  ASSERT_TRUE(writer.exec("BEGIN; UPDATE t SET body = 'gone'; ROLLBACK;"));
  EXPECT_EQ(scalar(reader, "SELECT count(*) FROM t WHERE body = 'gone'"), 0);
  // A transaction that spilled pages into the log and was rolled back: the next one writes over the
  // same part of the log, and its commit must reach the file all the same.
  ASSERT_TRUE(writer.exec("PRAGMA cache_size=2; BEGIN;"));
  for (int i = 100; i < 160; ++i) insert(writer, i, std::string(5000, 'r'));
  ASSERT_TRUE(writer.exec("ROLLBACK;"));
  insert(writer, 7, "after the rollback");
  EXPECT_EQ(text_of(reader, "SELECT body FROM t WHERE id = 7"), "after the rollback");
  EXPECT_EQ(scalar(reader, "SELECT count(*) FROM t"), 50);
  { sql::Database moved = std::move(writer); }
  sql::Database again = open_db(file);
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM t"), 50);
  EXPECT_EQ(text_of(again, "PRAGMA integrity_check"), "ok");
}

// A gathered write the system refuses (here the file-size limit) fails the commit with SQLite's own
// error, and the database keeps every transaction before it and nothing of the failed one.
TEST(WalBatchingVfs, ARefusedWriteFailsTheCommitAndLeavesTheDatabaseWhole) {
  TempDir dir;
  const fs::path file = dir / "t.db";
  sql::Database db = open_db(file);
  ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"));
  insert(db, 1, "kept");
  const auto wal_size = static_cast<rlim_t>(fs::file_size(dir / "t.db-wal"));

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = wal_size + 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = db.prepare("INSERT INTO t(id, body) VALUES(2, ?1)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_text(1, std::string(20000, 'x')));
  auto refused = st->run();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().text.empty());

  insert(db, 3, "after");
  { sql::Database closed = std::move(db); }
  sql::Database again = open_db(file);
  EXPECT_EQ(text_of(again, "SELECT group_concat(id) FROM t"), "1,3");
  EXPECT_EQ(text_of(again, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace ulvane
