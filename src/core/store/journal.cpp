/*
 * Records each write and the before and after texts of its files in SQLite, and rebuilds whole
 * texts on request. record_write stores a text whole, as a reference to an earlier row, or as a
 * splice; before_of and after_of undo this by calling each other back along the chain of rows. The
 * cache last_after_ links one write to the next: it is filled only after a transaction has
 * committed and emptied when set_commit_id succeeds. Committed writes later pass through
 * held_texts, a blob store and apply_moved, which swaps their bytes for blob ids. References are
 * rowids, so a rewritten row keeps its rowid, and delete_write first gives whole texts to the rows
 * that depend on a lost one.
 */
#include "core/store/journal.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "platform/process.hpp"

namespace ulvane {

namespace {

// Runs at every open, so each statement must be repeatable. The primary key of `changes` allows
// one row per path within a write: the same path twice in one record_write fails and rolls the
// whole write back.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA busy_timeout=5000;"
    // A checkpoint leaves the log file at most this long, not at its longest run.
    "PRAGMA journal_size_limit=4194304;"
    "CREATE TABLE IF NOT EXISTS writes("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " undo_id TEXT NOT NULL UNIQUE,"
    " commit_id TEXT,"
    " bot TEXT NOT NULL,"
    " idrel TEXT,"
    " tool TEXT NOT NULL,"
    " what TEXT NOT NULL,"
    " at INTEGER NOT NULL,"
    " offset_min INTEGER NOT NULL,"
    " undoes TEXT,"
    " undone_by TEXT);"
    "CREATE INDEX IF NOT EXISTS writes_commit ON writes(commit_id);"
    "CREATE TABLE IF NOT EXISTS changes("
    " undo_id TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " had_before INTEGER NOT NULL,"
    " has_after INTEGER NOT NULL,"
    " before BLOB,"
    " after BLOB,"
    " before_oid TEXT,"
    " after_oid TEXT,"
    " PRIMARY KEY(undo_id, path));";

// Columns a journal made before them lacks; its rows keep their whole texts.
constexpr const char* kLaterColumns[][2] = {{"before_from", "INTEGER"}, {"after_patch", "BLOB"}};
// Kept apart from kSchema because CREATE TABLE IF NOT EXISTS leaves an older table as it is: the
// index can only be made once before_from has been added. It serves delete_write's search for rows
// that name a given row.
constexpr const char* kLaterSchema =
    "CREATE INDEX IF NOT EXISTS changes_before_from ON changes(before_from) WHERE before_from IS NOT NULL;";

// read_write_row reads these by position, so the order here and the column numbers there must
// change together.
constexpr const char* kWriteColumns =
    "seq, undo_id, commit_id, bot, idrel, tool, what, at, offset_min, undoes, undone_by";

std::unexpected<CoreError> jfail(const sql::SqlError& e) { return fail(journal_error(e.text)); }

// Runs `body` inside one deferred transaction; any failure rolls it back and is returned.
template <class Body>
Status in_transaction(sql::Database& db, Body&& body) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return jfail(tx.error());
  if (Status s = body(); !s) return s;  // the transaction's destructor rolls back
  if (auto c = tx->commit(); !c) return jfail(c.error());
  return {};
}

// Prepare + bind + run in one place, so every statement below reads as its SQL.
#define TRY_SQL(expr)                                   \
  do {                                                  \
    if (auto _r = (expr); !_r) return jfail(_r.error()); \
  } while (0)

JournalWrite read_write_row(const sql::Statement& st) {
  JournalWrite w;
  w.seq = st.column_int(0);
  w.undo_id = st.column_bytes(1);
  w.commit_id = st.column_optional(2);
  w.bot = st.column_bytes(3);
  w.idrel = st.column_optional(4);
  w.tool = st.column_bytes(5);
  w.what = st.column_bytes(6);
  w.at = st.column_int(7);
  w.offset_min = static_cast<int32_t>(st.column_int(8));
  w.undoes = st.column_optional(9);
  w.undone_by = st.column_optional(10);
  return w;
}

}  // namespace

CoreError journal_error(std::string_view sqlite_text) {
  return CoreError::internal(fmt::format("Undo journal error: {}.", sqlite_text));
}

namespace {

// Compaction empties most of what a write stored, so the file gives freed pages back (see
// give_back_space). A new database takes the mode before its first table; one made before that
// switches once, which needs one full VACUUM.
sql::SqlResult<int64_t> single_int(sql::Database& db, const char* sql) {
  auto st = db.prepare(sql);  // finalized on return, so nothing stays open for a VACUUM
  if (!st) return std::unexpected(st.error());
  auto s = st->step();
  if (!s) return std::unexpected(s.error());
  // A statement that yields no row counts as 0, the same as one that yields the number 0.
  return *s == sql::Statement::Step::row ? st->column_int(0) : 0;
}

sql::SqlStatus enable_incremental_vacuum(sql::Database& db) {
  constexpr int64_t kIncremental = 2;
  auto mode = single_int(db, "PRAGMA auto_vacuum");
  if (!mode) return std::unexpected(mode.error());
  if (*mode == kIncremental) return {};
  auto tables = single_int(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(tables.error());
  return db.exec(*tables == 0 ? "PRAGMA auto_vacuum=INCREMENTAL;" : "PRAGMA auto_vacuum=INCREMENTAL; VACUUM;");
}

// Takes the place of SQLite's automatic checkpoint (a commit that finds the log long copies it in
// there and then, with its flushes): the length is kept for checkpoint_if_due.
int note_log_frames(void* frames, sqlite3* db, const char* name, int length) {
  *static_cast<int*>(frames) = length;
  // A checkpoint that fails does not fail the commit: the length stays, so the next commit tries
  // again. The 0 stored on success lasts only until the next commit, when SQLite reports the log's
  // real length.
  if (length >= kLogCheckpointHard &&
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
    *static_cast<int*>(frames) = 0;
  }
  // SQLite hands any other code back as the result of the commit that called the hook, although
  // that commit is already in the log.
  return SQLITE_OK;
}

}  // namespace

Journal::Journal(sql::Database db) : db_(std::move(db)) { sqlite3_wal_hook(db_.raw(), &note_log_frames, log_frames_.get()); }

Status Journal::checkpoint_if_due() {
  // At 999 frames this returns without touching the database; at 1000 it checkpoints. If the
  // checkpoint fails the count stays as it was, so the next call tries again.
  if (*log_frames_ < kLogCheckpointFrames) return {};
  TRY_SQL(db_.exec("PRAGMA wal_checkpoint(PASSIVE);"));
  *log_frames_ = 0;
  return {};
}

Result<Journal> open_journal(const std::filesystem::path& file) {
  auto db = sql::Database::open(file, sql::OpenMode::read_write_create);
  if (!db) return jfail(db.error());
  if (auto s = enable_incremental_vacuum(*db); !s) return jfail(s.error());  // db closes on return
  if (auto s = db->exec(kSchema); !s) return jfail(s.error());
  // kSchema lacks these columns too, so a new database gets them here in the same way as an old
  // one. ADD COLUMN has no IF NOT EXISTS form, hence the lookup first.
  for (const auto& [name, type] : kLaterColumns) {
    auto has = single_int(*db, fmt::format("SELECT count(*) FROM pragma_table_info('changes') WHERE name = '{}'", name).c_str());
    if (!has) return jfail(has.error());
    if (*has != 0) continue;
    if (auto s = db->exec(fmt::format("ALTER TABLE changes ADD COLUMN {} {};", name, type).c_str()); !s) return jfail(s.error());
  }
  if (auto s = db->exec(kLaterSchema); !s) return jfail(s.error());
  // The Journal is built last, so a failure at any earlier step only closes the connection.
  return Journal(std::move(*db));
}

Status Journal::give_back_space() {
  auto freed = single_int(db_, "PRAGMA freelist_count");
  if (!freed) return jfail(freed.error());
  if (*freed == 0) return {};
  TRY_SQL(db_.exec("PRAGMA incremental_vacuum;"));
  return {};
}

Status Journal::record_write(const JournalWrite& write, const std::vector<FileChange>& changes) {
  // Rowid and chain length of each inserted change, in the order of `changes`. They wait here
  // until the commit, since a cache entry for a row that was rolled back would make a later write
  // name a row that does not exist.
  std::vector<int64_t> rows;
  std::vector<std::size_t> links;
  Status done = in_transaction(db_, [&]() -> Status {
    // A NULL commit_id is what marks the write as pending; seq is left to AUTOINCREMENT, which
    // gives the order of recording.
    auto ins = db_.cached(
        "INSERT INTO writes(undo_id, commit_id, bot, idrel, tool, what, at, offset_min, undoes, undone_by) "
        "VALUES(?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL)");
    if (!ins) return jfail(ins.error());
    TRY_SQL((*ins)->bind_text(1, write.undo_id));
    TRY_SQL((*ins)->bind_text(2, write.bot));
    TRY_SQL((*ins)->bind_optional_text(3, write.idrel));
    TRY_SQL((*ins)->bind_text(4, write.tool));
    TRY_SQL((*ins)->bind_text(5, write.what));
    TRY_SQL((*ins)->bind_int(6, write.at));
    TRY_SQL((*ins)->bind_int(7, write.offset_min));
    TRY_SQL((*ins)->bind_optional_text(8, write.undoes));
    TRY_SQL((*ins)->run());

    auto ch = db_.cached(
        "INSERT INTO changes(undo_id, path, had_before, has_after, before, after, before_from, after_patch) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!ch) return jfail(ch.error());
    rows.clear();
    links.clear();
    for (const FileChange& c : changes) {
      (*ch)->reset();
      TRY_SQL((*ch)->bind_text(1, write.undo_id));
      TRY_SQL((*ch)->bind_text(2, c.path));
      // Whether a side exists is stored apart from its text, since an empty text column can also
      // mean that the text is named, spliced or moved to a blob.
      TRY_SQL((*ch)->bind_int(3, c.before.has_value() ? 1 : 0));
      TRY_SQL((*ch)->bind_int(4, c.after.has_value() ? 1 : 0));
      // The text before is most often what the last write of the file left: that row stands for it.
      const auto last = c.before && c.before->size() >= kJournalSpliceMin ? last_after_.find(c.path) : last_after_.end();
      // A chain is cut once it is kJournalChainMax rows long, however long the history goes without a
      // commit (one that keeps failing never empties the cache): a read walks it row by row.
      const bool named = last != last_after_.end() && last->second.links < kJournalChainMax &&
                         last->second.text == *c.before;
      // A before stored whole starts a chain of length 1, and each row that names the last one
      // adds 1. Once the cached row has 64 links, `64 < 64` fails, so the next before is stored
      // whole and the count starts again at 1.
      links.push_back(named ? last->second.links + 1 : 1);
      // The splice is made against the before text whether that is stored whole or only named:
      // after_of gets it through before_of in both cases. A created or deleted file lacks one side
      // and gets no splice.
      const std::optional<std::string> splice =
          c.before && c.after && c.after->size() >= kJournalSpliceMin ? journal_splice(*c.before, *c.after) : std::nullopt;
      // Each branch binds both of its parameters, because resetting a statement keeps the old
      // bindings: a parameter left out would carry over the value of the previous file.
      if (named) {
        TRY_SQL((*ch)->bind_null(5));
        TRY_SQL((*ch)->bind_int(7, last->second.rowid));
      } else {
        TRY_SQL((*ch)->bind_optional_blob(5, c.before));
        TRY_SQL((*ch)->bind_null(7));
      }
      if (splice) {
        TRY_SQL((*ch)->bind_null(6));
        TRY_SQL((*ch)->bind_blob(8, *splice));
      } else {
        TRY_SQL((*ch)->bind_optional_blob(6, c.after));
        TRY_SQL((*ch)->bind_null(8));
      }
      TRY_SQL((*ch)->run());
      // Read straight after the insert, before another insert on this connection can change it.
      rows.push_back(db_.last_insert_rowid());
    }
    return {};
  });
  if (!done) return done;
  // The cache is untouched while the transaction runs, so a change can name only rows of earlier
  // writes, never one of its own write.
  for (std::size_t i = 0; i < changes.size(); ++i) remember_after(changes[i].path, rows[i], links[i], changes[i].after);
  return {};
}

// Replaces the entry of one path, then drops the longest recorded entries until both limits hold.
// last_after_bytes_ must equal the summed sizes of the cached texts, so each insert and erase
// adjusts it.
void Journal::remember_after(const std::string& path, int64_t rowid, std::size_t links,
                             const std::optional<std::string>& after) {
  constexpr std::size_t kMaxPaths = 64, kMaxBytes = 32u << 20;
  // The old entry goes before the early return below, so a file that was deleted, or became too
  // small or too large to cache, leaves no outdated text in memory.
  if (auto it = last_after_.find(path); it != last_after_.end()) {
    last_after_bytes_ -= it->second.text.size();
    last_after_.erase(it);
  }
  // kMaxBytes is 33,554,432, so a text above 8,388,608 bytes is not cached and the next write of
  // that file stores its before whole.
  if (!after || after->size() < kJournalSpliceMin || after->size() > kMaxBytes / 4) return;
  last_after_bytes_ += after->size();
  last_after_.emplace(path, LastAfter{rowid, *after, ++last_after_tick_, links});
  // The entry just added has the highest tick and at most a quarter of the byte limit, so it is
  // never the one dropped. The scan is linear, but the map holds at most 65 entries at this point.
  while (last_after_.size() > kMaxPaths || last_after_bytes_ > kMaxBytes) {
    auto oldest = last_after_.begin();
    for (auto it = last_after_.begin(); it != last_after_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    last_after_bytes_ -= oldest->second.text.size();
    last_after_.erase(oldest);
  }
}

Status Journal::delete_write(std::string_view undo_id, const BlobLoad& load) {
  std::vector<int64_t> gone;
  Status done = in_transaction(db_, [&]() -> Status {
    // Collects the rowids into a list before anything is changed, so no select is still stepping
    // over `changes` while the loop below updates it.
    auto rowids = [&](const char* sql, std::vector<int64_t>& out) -> Status {
      auto st = db_.cached(sql);
      if (!st) return jfail(st.error());
      TRY_SQL((*st)->bind_text(1, undo_id));
      for (;;) {
        auto s = (*st)->step();
        if (!s) return jfail(s.error());
        if (*s == sql::Statement::Step::done) return {};
        out.push_back((*st)->column_int(0));
      }
    };
    // The rowids are also needed after the commit, to clear the cache.
    if (Status s = rowids("SELECT rowid FROM changes WHERE undo_id = ?1", gone); !s) return s;
    // A later row whose before these rows stand for takes that text whole, so none names a lost row.
    std::vector<int64_t> naming;
    if (Status s = rowids("SELECT rowid FROM changes WHERE before_from IN (SELECT rowid FROM changes WHERE undo_id = ?1)",
                          naming);
        !s) {
      return s;
    }
    // Only rows that name a lost row directly need their text. If B names A, C names B and A is
    // deleted, B takes its before whole and C still reads through B.
    for (int64_t r : naming) {
      auto row = row_at(r);
      if (!row) return fail(row.error());
      if (!*row) continue;
      // Reads through the rows about to be deleted, so it has to come before the DELETE.
      auto before = before_of(**row, load);
      if (!before) return fail(before.error());
      // These rows do have a before, so an empty side means it could not be read. Failing here
      // rolls everything back and keeps the rows it rests on.
      if (!before->bytes && !before->oid) return fail(journal_error("a later change's text before cannot be read"));
      auto upd = db_.cached("UPDATE changes SET before = ?2, before_oid = ?3, before_from = NULL WHERE rowid = ?1");
      if (!upd) return jfail(upd.error());
      TRY_SQL((*upd)->bind_int(1, r));
      TRY_SQL((*upd)->bind_optional_blob(2, before->bytes));
      // The row gets either bytes or a blob id, not both; the id is used when no bytes came back,
      // as when `load` is empty.
      TRY_SQL((*upd)->bind_optional_text(3, before->bytes ? std::nullopt : before->oid));
      TRY_SQL((*upd)->run());
    }
    for (const char* sql : {"DELETE FROM changes WHERE undo_id = ?1", "DELETE FROM writes WHERE undo_id = ?1"}) {
      auto st = db_.cached(sql);
      if (!st) return jfail(st.error());
      TRY_SQL((*st)->bind_text(1, undo_id));
      TRY_SQL((*st)->run());
    }
    return {};
  });
  if (!done) return done;
  // `changes` has no AUTOINCREMENT, so SQLite may give a deleted highest rowid out again: after
  // row 9 is deleted, the next insert can become row 9. An entry left in the cache would then let
  // a write name a row with another text.
  std::erase_if(last_after_, [&](const auto& e) {
    const bool drop = std::find(gone.begin(), gone.end(), e.second.rowid) != gone.end();
    if (drop) last_after_bytes_ -= e.second.text.size();
    return drop;
  });
  return {};
}

Status Journal::mark_undone(std::string_view undo_id, std::optional<std::string_view> undone_by) {
  // An unknown undo id matches no row and still succeeds.
  auto st = db_.cached("UPDATE writes SET undone_by = ?2 WHERE undo_id = ?1");
  if (!st) return jfail(st.error());
  TRY_SQL((*st)->bind_text(1, undo_id));
  if (undone_by) {
    TRY_SQL((*st)->bind_text(2, *undone_by));
  } else {
    TRY_SQL((*st)->bind_null(2));
  }
  TRY_SQL((*st)->run());
  return {};
}

Status Journal::set_commit_id(const std::vector<std::string>& undo_ids, std::string_view commit_id) {
  return set_commit_id(undo_ids, commit_id, {});
}

// `where_and_order` becomes part of the SQL text, so it must be a fixed clause; a value from
// outside goes through `param` as ?1. A clause with ?1 but no `param` would compare with NULL and
// match nothing.
Result<std::vector<JournalWrite>> Journal::select_writes(std::string_view where_and_order,
                                                         std::optional<std::string_view> param) {
  auto st = db_.cached(fmt::format("SELECT {} FROM writes {}", kWriteColumns, where_and_order));
  if (!st) return jfail(st.error());
  if (param) TRY_SQL((*st)->bind_text(1, *param));
  std::vector<JournalWrite> out;
  for (;;) {
    auto s = (*st)->step();
    if (!s) return jfail(s.error());
    if (*s == sql::Statement::Step::done) break;
    out.push_back(read_write_row(**st));
  }
  return out;
}

Result<std::optional<JournalWrite>> Journal::write_by_undo_id(std::string_view undo_id) {
  auto rows = select_writes("WHERE undo_id = ?1", undo_id);
  if (!rows) return fail(rows.error());
  // A missing write is an empty optional inside a success, which callers must tell apart from a
  // database failure. undo_id is UNIQUE, so there is at most one row.
  if (rows->empty()) return std::optional<JournalWrite>{};
  return std::optional<JournalWrite>{std::move(rows->front())};
}

Result<std::vector<JournalWrite>> Journal::pending_writes() {
  return select_writes("WHERE commit_id IS NULL ORDER BY seq", std::nullopt);
}

Result<std::vector<JournalWrite>> Journal::writes_of_commit(std::string_view commit_id) {
  return select_writes("WHERE commit_id = ?1 ORDER BY seq DESC", commit_id);
}

namespace {

// read_change_row takes these by position: 8 is before_from and 9 is after_patch.
constexpr const char* kRowColumns =
    "rowid, path, had_before, has_after, before, after, before_oid, after_oid, before_from, after_patch";

// A template because Journal::Row is private: this free function cannot name the type, but a
// member of Journal can pass it in.
template <class Row>
Row read_change_row(const sql::Statement& st) {
  Row r;
  r.rowid = st.column_int(0);
  r.path = st.column_bytes(1);
  r.had_before = st.column_int(2) != 0;
  r.has_after = st.column_int(3) != 0;
  r.before = st.column_optional(4);
  r.after = st.column_optional(5);
  r.before_oid = st.column_optional(6);
  r.after_oid = st.column_optional(7);
  // Read only when set, since SQLite turns a NULL integer into 0, which would look like a
  // reference to row 0.
  if (!st.is_null(8)) r.before_from = st.column_int(8);
  r.after_patch = st.column_optional(9);
  return r;
}

}  // namespace

// Gives none for a rowid that is not there. The row is copied out and the statement reset before
// returning, because a walk along a chain asks for the same SQL once for each row.
Result<std::optional<Journal::Row>> Journal::row_at(int64_t rowid) {
  auto st = db_.cached(fmt::format("SELECT {} FROM changes WHERE rowid = ?1", kRowColumns));
  if (!st) return jfail(st.error());
  TRY_SQL((*st)->bind_int(1, rowid));
  auto s = (*st)->step();
  if (!s) return jfail(s.error());
  std::optional<Row> row;
  if (*s == sql::Statement::Step::row) row = read_change_row<Row>(**st);
  (*st)->reset();
  return row;
}

// Takes the first source that applies: the row's own bytes, its blob id, then the row it names. If
// row 5 names row 3, and row 3 holds its before whole and a splice, the calls are before_of(5),
// after_of(3), before_of(3), and the splice is applied on the way back. Recursion thus goes two
// calls deep for each row of the chain.
Result<Journal::Side> Journal::before_of(const Row& row, const BlobLoad& load) {
  if (!row.had_before) return Side{};
  if (row.before) return Side{row.before, std::nullopt};
  // A blob id wins over a reference, since compaction can add the id while before_from stays. The
  // id is returned unread, so the caller decides whether to load it.
  if (row.before_oid || !row.before_from) return Side{std::nullopt, row.before_oid};
  // Rows name only rows recorded before them, so the walk ends.
  if (*row.before_from >= row.rowid) return fail(journal_error("a change names a later change"));
  auto from = row_at(*row.before_from);
  if (!from) return fail(from.error());
  // A named row that is gone gives an empty side, not an error: changes_of then reports neither
  // bytes nor id, and delete_write refuses to go on.
  if (!*from) return Side{};
  auto side = after_of(**from, load);
  if (!side) return side;
  // A text rebuilt from other rows comes back as bytes, as the row would have held it.
  if (!side->bytes && side->oid && load) side->bytes = load(*side->oid);
  // Bytes replace the id. Without `load`, or when it finds nothing, the id stays, and it is valid
  // here because the named row's after is the same text as this row's before.
  if (side->bytes) side->oid.reset();
  return side;
}

Result<Journal::Side> Journal::after_of(const Row& row, const BlobLoad& load) {
  if (!row.has_after) return Side{};
  if (row.after) return Side{row.after, std::nullopt};
  // Same order as in before_of: a row with a blob id does not need its splice.
  if (row.after_oid || !row.after_patch) return Side{std::nullopt, row.after_oid};
  auto before = before_of(row, load);
  if (!before) return before;
  // Compaction can move a before to a blob while the splice stays in the row, so the text the
  // splice rests on may have to be loaded first.
  if (!before->bytes && before->oid && load) before->bytes = load(*before->oid);
  // An unreadable before gives an empty side, while a splice that does not fit its before is an
  // error.
  if (!before->bytes) return Side{};
  auto after = apply_journal_splice(*before->bytes, *row.after_patch);
  if (!after) return fail(journal_error("a change's stored splice does not fit its text before"));
  return Side{std::move(after), std::nullopt};
}

Result<std::vector<JournalChange>> Journal::changes_of(std::string_view undo_id, const BlobLoad& load) {
  // BINARY collation orders paths by their bytes: upper case before lower case.
  std::vector<Row> rows;
  {
    auto st = db_.cached(fmt::format("SELECT {} FROM changes WHERE undo_id = ?1 ORDER BY path", kRowColumns));
    if (!st) return jfail(st.error());
    TRY_SQL((*st)->bind_text(1, undo_id));
    for (;;) {
      auto s = (*st)->step();
      if (!s) return jfail(s.error());
      if (*s == sql::Statement::Step::done) break;
      rows.push_back(read_change_row<Row>(**st));
    }
  }
  std::vector<JournalChange> out;
  // All rows are read by now, so the queries for chained rows do not run inside the first one. For
  // a spliced row after_of rebuilds the before a second time.
  for (const Row& r : rows) {
    auto before = before_of(r, load);
    if (!before) return fail(before.error());
    auto after = after_of(r, load);
    if (!after) return fail(after.error());
    out.push_back(JournalChange{r.path, r.had_before, r.has_after, std::move(before->bytes), std::move(after->bytes),
                                std::move(before->oid), std::move(after->oid)});
  }
  return out;
}

Result<std::vector<std::string>> Journal::paths_of(std::string_view undo_id) {
  auto st = db_.cached("SELECT path FROM changes WHERE undo_id = ?1 ORDER BY path");
  if (!st) return jfail(st.error());
  TRY_SQL((*st)->bind_text(1, undo_id));
  std::vector<std::string> out;
  for (;;) {
    auto s = (*st)->step();
    if (!s) return jfail(s.error());
    if (*s == sql::Statement::Step::done) break;
    out.push_back((*st)->column_bytes(0));
  }
  return out;
}

Status Journal::apply_moved(const std::vector<MovedTexts>& moved) {
  // A row that gives its texts up shrinks from kilobytes to a few dozen bytes. Updated in place it
  // would keep its page to itself, as SQLite merges pages only when rows are deleted; taken out and
  // put back under its own rowid (which later rows name), it lets its page join its neighbours'.
  auto get = db_.cached(
      "SELECT rowid, had_before, has_after, COALESCE(?3, before_oid), COALESCE(?4, after_oid), before_from, "
      "after_patch FROM changes WHERE undo_id = ?1 AND path = ?2");
  if (!get) return jfail(get.error());
  auto drop = db_.cached("DELETE FROM changes WHERE rowid = ?1");
  if (!drop) return jfail(drop.error());
  // Both text columns become NULL whatever the MovedTexts holds, so it must carry a blob id for
  // each text the row still has; moved_to leaves out entries that do not.
  auto put = db_.cached(
      "INSERT INTO changes(rowid, undo_id, path, had_before, has_after, before, after, before_oid, after_oid, "
      "before_from, after_patch) VALUES(?1, ?2, ?3, ?4, ?5, NULL, NULL, ?6, ?7, ?8, ?9)");
  if (!put) return jfail(put.error());
  for (const MovedTexts& m : moved) {
    (*get)->reset();
    TRY_SQL((*get)->bind_text(1, m.undo_id));
    TRY_SQL((*get)->bind_text(2, m.path));
    // COALESCE in the select keeps the id already stored when none is given, so moving one side
    // does not lose the blob id of the other.
    TRY_SQL((*get)->bind_optional_text(3, m.before_oid));
    TRY_SQL((*get)->bind_optional_text(4, m.after_oid));
    auto found = (*get)->step();
    if (!found) return jfail(found.error());
    // A write or path that is no longer in the journal is skipped.
    if (*found == sql::Statement::Step::done) continue;
    // Every value is copied out of the statement before its reset, which ends the life of the
    // column data. The delete must precede the insert, as both use the same rowid and the same
    // (undo_id, path) key.
    sql::Statement& g = **get;
    const int64_t rowid = g.column_int(0);
    const int64_t had_before = g.column_int(1), has_after = g.column_int(2);
    const std::optional<std::string> before_oid = g.column_optional(3), after_oid = g.column_optional(4);
    const std::optional<int64_t> before_from = g.is_null(5) ? std::nullopt : std::optional<int64_t>(g.column_int(5));
    const std::optional<std::string> patch = g.column_optional(6);
    (*get)->reset();
    (*drop)->reset();
    TRY_SQL((*drop)->bind_int(1, rowid));
    TRY_SQL((*drop)->run());
    (*put)->reset();
    TRY_SQL((*put)->bind_int(1, rowid));
    TRY_SQL((*put)->bind_text(2, m.undo_id));
    TRY_SQL((*put)->bind_text(3, m.path));
    TRY_SQL((*put)->bind_int(4, had_before));
    TRY_SQL((*put)->bind_int(5, has_after));
    TRY_SQL((*put)->bind_optional_text(6, before_oid));
    TRY_SQL((*put)->bind_optional_text(7, after_oid));
    TRY_SQL(before_from ? (*put)->bind_int(8, *before_from) : (*put)->bind_null(8));
    TRY_SQL((*put)->bind_optional_blob(9, patch));
    TRY_SQL((*put)->run());
  }
  return {};
}

Status Journal::set_commit_id(const std::vector<std::string>& undo_ids, std::string_view commit_id,
                              const std::vector<MovedTexts>& moved) {
  // The commit ids and the moved texts succeed or fail together. An id that is not in `writes`
  // changes nothing and is no error.
  Status done = in_transaction(db_, [&]() -> Status {
    auto st = db_.cached("UPDATE writes SET commit_id = ?2 WHERE undo_id = ?1");
    if (!st) return jfail(st.error());
    for (const std::string& id : undo_ids) {
      (*st)->reset();
      TRY_SQL((*st)->bind_text(1, id));
      TRY_SQL((*st)->bind_text(2, commit_id));
      TRY_SQL((*st)->run());
    }
    return apply_moved(moved);
  });
  // The next write of each file starts a new chain with its before whole: reading a row never walks
  // back much further than its own batch.
  if (done) {
    // After a failure the cache stays, since the rows it names are still there.
    last_after_.clear();
    last_after_bytes_ = 0;
  }
  return done;
}

Result<std::vector<HeldTexts>> Journal::held_texts(const std::vector<std::string>& undo_ids, std::size_t max_bytes,
                                                   std::size_t* taken) {
  auto rows = db_.cached(
      "SELECT path, before, after FROM changes WHERE undo_id = ?1 AND (before IS NOT NULL OR after IS NOT NULL) "
      "ORDER BY path");
  if (!rows) return jfail(rows.error());
  std::vector<HeldTexts> out;
  std::size_t bytes = 0, n = 0;
  // The limit is tested before a write is taken, so the total can pass it by the last write's
  // size. With max_bytes 100 and writes of 60, 70 and 10 bytes, the first two are taken (130
  // bytes) and `taken` is 2. Writes that hold no text count as taken too.
  for (; n < undo_ids.size() && (n == 0 || bytes < max_bytes); ++n) {
    (*rows)->reset();
    TRY_SQL((*rows)->bind_text(1, undo_ids[n]));
    for (;;) {
      auto st = (*rows)->step();
      if (!st) return jfail(st.error());
      if (*st == sql::Statement::Step::done) break;
      HeldTexts h{undo_ids[n], (*rows)->column_bytes(0), (*rows)->column_optional(1), (*rows)->column_optional(2)};
      bytes += (h.before ? h.before->size() : 0) + (h.after ? h.after->size() : 0);
      out.push_back(std::move(h));
    }
  }
  if (taken) *taken = n;
  return out;
}

Result<bool> Journal::compact_journal(size_t limit, const BlobStore& store_blob) {
  // SIZE_MAX lifts the byte limit, so only `limit` bounds the run. Texts are stored one by one,
  // and the first failure ends the run before any row is changed.
  return compact_journal(limit, SIZE_MAX, [&](const std::vector<std::string_view>& texts) -> Result<std::vector<std::string>> {
    std::vector<std::string> ids;
    for (std::string_view text : texts) {
      auto id = store_blob(text);
      if (!id) return fail(id.error());
      ids.push_back(std::move(*id));
    }
    return ids;
  });
}

Result<bool> Journal::compact_journal(size_t limit, std::size_t max_bytes, const BlobsStore& store_blobs) {
  std::vector<std::string> ids;
  {
    auto st = db_.cached(
        "SELECT DISTINCT c.undo_id FROM changes c JOIN writes w ON w.undo_id = c.undo_id "
        "WHERE w.commit_id IS NOT NULL AND (c.before IS NOT NULL OR c.after IS NOT NULL) LIMIT ?1");
    if (!st) return jfail(st.error());
    // One more id than needed is asked for, to learn whether others remain: with limit 10, an
    // eleventh id sets beyond_limit and is then cut off.
    TRY_SQL((*st)->bind_int(1, static_cast<int64_t>(limit) + 1));
    for (;;) {
      auto s = (*st)->step();
      if (!s) return jfail(s.error());
      if (*s == sql::Statement::Step::done) break;
      ids.push_back((*st)->column_bytes(0));
    }
  }
  const bool beyond_limit = ids.size() > limit;
  if (beyond_limit) ids.resize(limit);
  std::size_t taken = 0;
  auto held = held_texts(ids, max_bytes, &taken);
  if (!held) return fail(held.error());
  std::vector<MovedTexts> moved;
  if (!held->empty()) {
    // The blobs are stored before the transaction that clears the texts, so a failure in either
    // step leaves the bytes in the journal. The views from texts_of point into `held`, which must
    // stay unchanged during the call. This `ids` holds blob ids and hides the outer list of undo
    // ids.
    auto ids = store_blobs(texts_of(*held));
    // A blob-store failure is returned as it is, not wrapped in the journal's sentence.
    if (!ids) return fail(ids.error());
    moved = moved_to(*held, *ids);
  }
  if (Status s = in_transaction(db_, [&]() -> Status { return apply_moved(moved); }); !s) return fail(s.error());
  if (!moved.empty()) {
    if (Status given = give_back_space(); !given) return fail(given.error());
  }
  // Here `ids` is the list of undo ids again: more remains if the select found one too many, or if
  // the byte limit ended the run early, as with 4 of 10 writes taken.
  return beyond_limit || taken < ids.size();
}

// The views borrow from `held` and must not outlive it. moved_to relies on this exact order to
// match the ids to the texts.
std::vector<std::string_view> texts_of(const std::vector<HeldTexts>& held) {
  std::vector<std::string_view> texts;
  for (const HeldTexts& h : held) {
    if (h.before) texts.push_back(*h.before);
    if (h.after) texts.push_back(*h.after);
  }
  return texts;
}

std::vector<MovedTexts> moved_to(const std::vector<HeldTexts>& held, const std::vector<std::string>& blob_ids) {
  std::vector<MovedTexts> moved;
  std::size_t next = 0;
  // Each call uses up one id. If the first file holds only an after and the second holds both
  // sides, ids a, b, c become after a, then before b and after c. Once the list has run out the
  // answer is none.
  auto id = [&]() { return next < blob_ids.size() ? std::optional<std::string>(blob_ids[next++]) : std::nullopt; };
  for (const HeldTexts& h : held) {
    MovedTexts m{h.undo_id, h.path, std::nullopt, std::nullopt};
    if (h.before) m.before_oid = id();
    if (h.after) m.after_oid = id();
    // A text without its id keeps its bytes (the update leaves a side alone only when both are kept).
    if ((h.before && !m.before_oid) || (h.after && !m.after_oid)) continue;
    moved.push_back(std::move(m));
  }
  return moved;
}

namespace {

// Low seven bits first, with the top bit set on each byte but the last: 300 becomes 0xAC 0x02, and
// 0 is the single byte 0x00.
void put_varint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
  out.push_back(static_cast<char>(v));
}

// Moves `in` past the bytes it reads, so a second call reads the next number. None when the input
// ends inside a number or ten bytes pass without a last one.
std::optional<uint64_t> take_varint(std::string_view& in) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// How many bytes a and b share from their start (`from_end` false) or their end, at most `limit`.
std::size_t common_run(std::string_view a, std::string_view b, std::size_t limit, bool from_end) {
  // Whole blocks are compared first for speed, then single bytes find the exact end: for a run of
  // 5000 bytes, one block gives 4096 and the byte loop adds 904. `limit` must not exceed the size
  // of either text.
  constexpr std::size_t kBlock = 4096;
  std::size_t n = 0;
  // Points at the next `len` bytes after `k` matched ones, counted from the start or from the end
  // of the text.
  auto at = [&](std::string_view s, std::size_t k, std::size_t len) {
    return from_end ? s.data() + s.size() - k - len : s.data() + k;
  };
  while (n + kBlock <= limit && std::memcmp(at(a, n, kBlock), at(b, n, kBlock), kBlock) == 0) n += kBlock;
  while (n < limit && *at(a, n, 1) == *at(b, n, 1)) ++n;
  return n;
}

}  // namespace

std::optional<std::string> journal_splice(std::string_view before, std::string_view after) {
  const std::size_t most = std::min(before.size(), after.size());
  const std::size_t prefix = common_run(before, after, most, false);
  // The suffix may use only what the prefix left, or the two would overlap in the shorter text.
  // From "aaa" to "aaaa" the prefix is 3, the suffix is 0 and the middle is one "a".
  const std::size_t suffix = common_run(before, after, most - prefix, true);
  const std::string_view middle = after.substr(prefix, after.size() - prefix - suffix);
  // Two varints take at most ten bytes each, which the 20 covers, so a splice that is kept is at
  // most half the text. For an after of 4096 bytes a middle of 2028 is accepted and one of 2029 is
  // refused.
  if (middle.size() + 20 > after.size() / 2) return std::nullopt;
  std::string out;
  put_varint(out, prefix);
  put_varint(out, suffix);
  out.append(middle);
  return out;
}

std::optional<std::string> apply_journal_splice(std::string_view before, std::string_view splice) {
  const auto prefix = take_varint(splice);
  const auto suffix = prefix ? take_varint(splice) : std::nullopt;
  // The prefix is tested first so that the subtraction cannot wrap below zero. With a before of
  // 100 bytes, prefix 60 and suffix 50 are refused, as only 40 bytes are left. Only lengths are
  // checked, so the caller must pass the very text the splice was made from.
  if (!suffix || *prefix > before.size() || *suffix > before.size() - *prefix) return std::nullopt;
  std::string out;
  out.reserve(*prefix + splice.size() + *suffix);
  out.append(before.substr(0, *prefix));
  // The two take_varint calls have removed the lengths, so what is left of `splice` is exactly the
  // middle.
  out.append(splice);
  out.append(before.substr(before.size() - *suffix));
  return out;
}

std::string new_undo_id(uint64_t counter) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The counter separates ids made at the same clock reading in one process, and the process id
  // separates processes. A clock set before 1970 counts as 0. Twelve hex digits keep 48 bits of
  // the hash; should two ids still be equal, the UNIQUE constraint makes record_write fail.
  const std::string seed = fmt::format("{}-{}-{}", ns < 0 ? 0 : ns, static_cast<long long>(platform::current_process_id()), counter);
  return sha256_hex(seed).substr(0, 12);
}

#undef TRY_SQL

}  // namespace ulvane
