// A small RAII layer over the SQLite C API for the journal and the index.
// Every value goes in through a bound parameter; no caller text is ever spliced into SQL.
// Failures come back as SQLite's own error text, which each store wraps in its own sentence.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ulvane::sql {

// SQLite's description of what went wrong (sqlite3_errmsg or sqlite3_errstr).
struct SqlError {
  std::string text;
  bool interrupted = false;  // a TimeLimit stopped the statement
};

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

enum class OpenMode { read_write_create, read_only };

class Statement;

// One connection. Movable, not copyable; closed when destroyed.
class Database {
 public:
  // Opens (and with read_write_create creates) the file, with extended result codes on.
  static SqlResult<Database> open(const std::filesystem::path& file, OpenMode mode);

  // Runs one or more statements that take no parameters (pragmas, schema).
  SqlStatus exec(const char* sql);
  SqlResult<Statement> prepare(std::string_view sql);
  // The connection's own prepared copy of a statement that runs again and again, rewound and with
  // its bindings cleared. It stays valid as long as the connection; run it to its end before the next
  // use.
  SqlResult<Statement*> cached(std::string_view sql);

  // Deferred transaction helpers; begin and commit are prepared once. rollback() is quiet: it runs
  // only inside a transaction and ignores its own failure, so the first error stays the one reported.
  SqlStatus begin();
  SqlStatus commit();
  void rollback();
  bool in_transaction() const;

  int64_t last_insert_rowid() const;
  sqlite3* raw() const { return db_.get(); }
  SqlError last_error() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  SqlStatus run_cached(std::string_view sql);
  std::unique_ptr<sqlite3, Closer> db_;
  // Looked up by the SQL text as given, without a copy of it.
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const noexcept { return std::hash<std::string_view>{}(sql); }
  };
  // Finalized before the connection closes (members go in reverse order).
  std::unordered_map<std::string, std::unique_ptr<Statement>, SqlHash, std::equal_to<>> statements_;
};

// A prepared statement. Parameters are numbered from 1, columns from 0, as in SQLite.
class Statement {
 public:
  enum class Step { row, done };

  SqlStatus bind_text(int index, std::string_view value);
  // Bytes bound as a BLOB value, never as TEXT. They are not copied: they must stay as they are until
  // the statement has run.
  SqlStatus bind_blob(int index, std::string_view bytes);
  SqlStatus bind_int(int index, int64_t value);
  SqlStatus bind_null(int index);
  SqlStatus bind_optional_text(int index, const std::optional<std::string>& value);
  SqlStatus bind_optional_blob(int index, const std::optional<std::string>& bytes);

  SqlResult<Step> step();
  // Steps until done; for statements that return no rows.
  SqlStatus run();
  // Clears bindings and rewinds so the statement can run again.
  void reset();

  bool is_null(int column) const;
  int64_t column_int(int column) const;
  double column_double(int column) const;
  // Text or blob column as bytes (an empty string for NULL).
  std::string column_bytes(int column) const;
  std::optional<std::string> column_optional(int column) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqlStatus check_bind(int rc);
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// While it lives, every statement of the connection stops with an `interrupted` error once the
// deadline has passed. Checked every few thousand virtual-machine steps; one step that runs long
// on its own (a single function call) ends before the check can stop it. Not movable: SQLite holds
// its address.
class TimeLimit {
 public:
  TimeLimit(Database& db, std::chrono::steady_clock::time_point deadline);
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  ~TimeLimit();

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

// Rolls back on scope exit unless commit() succeeded.
class Transaction {
 public:
  static SqlResult<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  SqlStatus commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace ulvane::sql
