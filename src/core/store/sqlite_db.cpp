/*
 * Turns SQLite return codes into SqlStatus or SqlResult values, so a failure reaches the caller as
 * text plus a flag for a stopped statement. A Database gives out a Statement, fresh or cached; the
 * caller binds its parameters, steps it, and reads the columns of the current row before stepping
 * again. Transaction brackets such work and rolls it back when it goes out of scope uncommitted.
 * TimeLimit works from the side, through a progress handler that SQLite calls while statements run
 * on the connection.
 */
#include "core/store/sqlite_db.hpp"

#include <limits>

#include "core/store/wal_batching_vfs.hpp"

namespace ulvane::sql {

namespace {

SqlError error_of(sqlite3* db, int rc) {
  // With extended result codes on, the low byte still holds the primary code: 266 (a read I/O
  // error) & 0xff is 10, the plain I/O error. Masking lets one comparison cover the whole family.
  const bool interrupted = (rc & 0xff) == SQLITE_INTERRUPT;
  // The connection's message is the precise one ("UNIQUE constraint failed: writes.undo_id");
  // fall back to the generic code text when there is no connection to ask.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) return SqlError{sqlite3_errmsg(db), interrupted};
  return SqlError{sqlite3_errstr(rc), interrupted};
}

// Virtual-machine steps between two looks at the clock: a look costs far less than the steps.
constexpr int kStepsPerClockCheck = 1000;

// SQLite's progress callback: a non-zero return makes the running statement end with
// SQLITE_INTERRUPT, which error_of turns into `interrupted`.
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >= *static_cast<const std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

}  // namespace

SqlResult<Database> Database::open(const std::filesystem::path& file, OpenMode mode) {
  sqlite3* raw = nullptr;
  const int flags = mode == OpenMode::read_only
                        ? SQLITE_OPEN_READONLY
                        : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A connection that writes gathers each transaction's log writes into one system call.
  const char* vfs = mode == OpenMode::read_only ? nullptr : wal_batching_vfs();
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
  // Database at the same time.
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, vfs);
  Database db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    // Without memory for a handle SQLite leaves `raw` null, so only the generic text for the code
    // is available.
    if (raw == nullptr) return std::unexpected(SqlError{sqlite3_errstr(rc)});
    return std::unexpected(error_of(raw, rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

SqlStatus Database::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    SqlError e{msg != nullptr ? msg : sqlite3_errstr(rc)};
    // SQLite allocated the message, so it is freed here, after SqlError has taken its own copy.
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

SqlResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed to SQLite as an int; a larger size would change value in the cast below.
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(SqlError{"statement too long"});
  }
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_.get(), rc));
  }
  return Statement(db_.get(), stmt);
}

SqlResult<Statement*> Database::cached(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    // Held through a unique_ptr, so the pointer handed out survives both growth of the map and a
    // move of the Database. A failed prepare adds no entry, and the next call tries again.
    it = statements_.emplace(std::string(sql), std::make_unique<Statement>(std::move(*st))).first;
  }
  // Done on every call, since the last user may have stopped halfway or left bindings behind.
  it->second->reset();
  return it->second.get();
}

SqlStatus Database::run_cached(std::string_view sql) {
  auto st = cached(sql);
  if (!st) return std::unexpected(st.error());
  return (*st)->run();
}

// DEFERRED takes no database lock yet; a lock conflict shows up at a later read or write.
SqlStatus Database::begin() { return run_cached("BEGIN DEFERRED"); }
SqlStatus Database::commit() { return run_cached("COMMIT"); }

void Database::rollback() {
  // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
  // would then fail.
  if (in_transaction()) (void)exec("ROLLBACK");
}

// Autocommit is off exactly between a BEGIN and the COMMIT or ROLLBACK that ends it.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

SqlError Database::last_error() const { return SqlError{sqlite3_errmsg(db_.get())}; }

TimeLimit::TimeLimit(Database& db, std::chrono::steady_clock::time_point deadline)
    : db_(db.raw()), deadline_(deadline) {
  // A connection has a single progress handler: a second TimeLimit on it would replace this one,
  // and the end of either removes whichever is set.
  sqlite3_progress_handler(db_, kStepsPerClockCheck, &past_deadline, &deadline_);
}

TimeLimit::~TimeLimit() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

SqlStatus Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqlStatus Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so `value` may go away
  // afterwards.
  return check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

SqlStatus Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob must still be a BLOB, not NULL: an empty file is a file.
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_.get(), index, 0));
  // Not copied: a file's whole text goes in here, and it outlives the run (see the header).
  return check_bind(sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_STATIC));
}

SqlStatus Statement::bind_int(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

SqlStatus Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

SqlStatus Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

SqlStatus Statement::bind_optional_blob(int index, const std::optional<std::string>& bytes) {
  return bytes ? bind_blob(index, *bytes) : bind_null(index);
}

SqlResult<Statement::Step> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return Step::row;
  if (rc == SQLITE_DONE) return Step::done;
  return std::unexpected(error_of(db_, rc));
}

// Rows on the way are discarded. The statement is left unreset at the end; cached() rewinds it
// before its next use.
SqlStatus Statement::run() {
  for (;;) {
    auto s = step();
    if (!s) return std::unexpected(s.error());
    if (*s == Step::done) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  // sqlite3_reset keeps the bindings, so they are cleared separately; this also drops the pointers
  // that bind_blob lent to SQLite.
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string Statement::column_bytes(int column) const {
  // Ask for the blob form first so SQLite never converts the stored bytes.
  const void* p = sqlite3_column_blob(stmt_.get(), column);
  const int n = sqlite3_column_bytes(stmt_.get(), column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL; column_optional tells
  // the two apart.
  if (p == nullptr || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Statement::column_optional(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_bytes(column);
}

SqlResult<Transaction> Transaction::begin(Database& db) {
  if (auto s = db.begin(); !s) return std::unexpected(s.error());
  // The move into the result nulls the temporary's `db_`, so its destructor doesn't roll back what
  // has just begun.
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) db_->rollback();
}

SqlStatus Transaction::commit() {
  Database* db = db_;
  auto s = db->commit();
  if (!s) {
    // A COMMIT that fails, for example because the database is busy, can leave the transaction
    // open. `s` already holds its error text.
    db->rollback();
  }
  // Cleared on failure too, as the rollback is already done; commit() must therefore not be called
  // twice.
  db_ = nullptr;
  return s;
}

}  // namespace ulvane::sql
