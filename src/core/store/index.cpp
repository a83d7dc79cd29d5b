#include "core/store/index.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "platform/file_read.hpp"
#include "core/store/git_blob_id.hpp"
#include "core/store/index_chunks.hpp"
#include "core/store/query_terms.hpp"

namespace ulvane {

namespace {

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA busy_timeout=5000;";
constexpr const char* kSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks USING fts5("
    "idrel UNINDEXED, path UNINDEXED, section, kind UNINDEXED, body, "
    "tokenize = 'unicode61 remove_diacritics 2');"
    "CREATE TABLE IF NOT EXISTS chunk_rows("
    "idrel TEXT NOT NULL, path TEXT NOT NULL, hash TEXT NOT NULL, rid INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS chunk_rows_file ON chunk_rows(idrel, path);"
    // What the file system said of each file when the open last read it, with its Git blob id: a
    // file whose stamp is unchanged is neither read nor hashed again at the next open.
    "CREATE TABLE IF NOT EXISTS file_stamps("
    "idrel TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, "
    "changed_ns INTEGER NOT NULL, inode INTEGER NOT NULL, device INTEGER NOT NULL, blob TEXT NOT NULL, "
    "seen_ns INTEGER NOT NULL, PRIMARY KEY(idrel, path)) WITHOUT ROWID;"
    // The blobs of one History tree under the top folders the open compares, in the tree's order: an
    // open whose HEAD still names that tree needs no tree read. At most one tree is kept.
    "CREATE TABLE IF NOT EXISTS tree_listing(tree TEXT NOT NULL, tops TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tree_blobs(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, blob TEXT NOT NULL);";



constexpr char32_t kStartMarker = 0x02;
constexpr char32_t kEndMarker = 0x03;

std::unexpected<CoreError> ifail(const sql::SqlError& e) {
  if (e.interrupted) return fail(CoreError::refused(std::string(kSearchTooLongText)));
  return fail(index_error(e.text));
}

#define TRY_SQL(expr)                                    \
  do {                                                   \
    if (auto _r = (expr); !_r) return ifail(_r.error()); \
  } while (0)

bool is_snippet_joiner(char32_t cp) {
  return cp == U'\'' || cp == U'-' || cp == U'.' || cp == U'/' || cp == U'_' || cp == 0x2019;
}

// The raw snippet with each white-space-separated word marked and the white space kept.
std::string rebuild_snippet(std::string_view raw) {
  std::string out;
  size_t word_start = std::string_view::npos;
  auto end_word = [&](size_t at) {
    if (word_start == std::string_view::npos) return;
    out += mark_snippet_word(raw.substr(word_start, at - word_start));
    word_start = std::string_view::npos;
  };
  for_each_char(raw, [&](char32_t cp, size_t at, size_t size) {
    if (is_white_space(cp)) {
      end_word(at);
      out.append(raw.substr(at, size));
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  });
  end_word(raw.size());
  return std::string(trim_white_space(out));
}

}  // namespace

std::string mark_snippet_word(std::string_view word) {
  struct Char {
    char32_t cp;
    std::string_view bytes;
    bool marked;
  };
  std::vector<Char> chars;
  bool inside = false;
  for_each_char(word, [&](char32_t cp, size_t at, size_t size) {
    if (cp == kStartMarker) {
      inside = true;
    } else if (cp == kEndMarker) {
      inside = false;
    } else {
      chars.push_back({cp, word.substr(at, size), inside});
    }
  });
  auto join = [&](size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += chars[i].bytes;
    return s;
  };
  size_t first = chars.size(), last = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (!chars[i].marked) continue;
    first = std::min(first, i);
    last = i;
  }
  if (first == chars.size()) return join(0, chars.size());
  auto letter = [&](size_t i) { return is_letter_or_digit(chars[i].cp); };
  while (first > 0) {
    if (letter(first - 1) || (is_snippet_joiner(chars[first - 1].cp) && first >= 2 && letter(first - 2))) {
      --first;
    } else {
      break;
    }
  }
  while (last + 1 < chars.size()) {
    if (letter(last + 1) || (is_snippet_joiner(chars[last + 1].cp) && last + 2 < chars.size() && letter(last + 2))) {
      ++last;
    } else {
      break;
    }
  }
  return join(0, first) + "[" + join(first, last + 1) + "]" + join(last + 1, chars.size());
}

Result<Index> open_index(const std::filesystem::path& file, bool read_only) {
  auto db = sql::Database::open(file, read_only ? sql::OpenMode::read_only : sql::OpenMode::read_write_create);
  if (!db) return ifail(db.error());
  if (read_only) {
    if (auto s = db->exec("PRAGMA busy_timeout=5000;"); !s) return ifail(s.error());
  } else {
    if (auto s = db->exec(kPragmas); !s) return ifail(s.error());
    if (auto s = db->exec(kSchema); !s) return ifail(s.error());
    // FTS5 merges a level's segments once it holds four; many writes then leave a term's rows in
    // several large segments of each level, and a search within one Idrel, however few its rows,
    // seeks through them all. Merging at two keeps about one segment a level, for the same merge
    // work per page written, so a search's cost follows the rows it finds.
    if (auto s = db->exec("INSERT INTO chunks(chunks, rank) SELECT 'automerge', 2 WHERE NOT EXISTS "
                          "(SELECT 1 FROM chunks_config WHERE k = 'automerge' AND v = 2);");
        !s) {
      return ifail(s.error());
    }
  }
  Index index(std::move(*db));
  // Only this process writes the file, so only its own connection can keep the counts in step.
  if (!read_only) index.kept_ranking_ = index.term_counts_.attach(index.db_);
  return index;
}

namespace {

using StoredRows = std::unordered_map<std::string, std::vector<int64_t>>;  // hash -> row ids

// The chunk rows the index holds for one file, by hash.
Status collect_rows(sql::Database& db, std::string_view idrel, std::string_view path, StoredRows& stored) {
  auto found = db.cached("SELECT hash, rid FROM chunk_rows WHERE idrel=?1 AND path=?2");
  if (!found) return ifail(found.error());
  sql::Statement& st = **found;
  TRY_SQL(st.bind_text(1, idrel));
  TRY_SQL(st.bind_text(2, path));
  for (;;) {
    auto s = st.step();
    if (!s) return ifail(s.error());
    if (*s == sql::Statement::Step::done) return {};
    stored[st.column_bytes(0)].push_back(st.column_int(1));
  }
}

// What one kept text costs: the text, its hash and row id, and the map's own bookkeeping.
std::size_t kept_size(std::string_view text) { return text.size() + 128; }

}  // namespace

Status Index::reindex_file(std::string_view idrel, std::string_view path, std::string_view text) {
  if (!db_.in_transaction()) {
    if (auto s = db_.begin(); !s) return ifail(s.error());
  }
  auto file = std::make_pair(std::string(idrel), std::string(path));
  if (std::find(open_files_.begin(), open_files_.end(), file) == open_files_.end()) open_files_.push_back(std::move(file));
  Status s = reindex_in_open_write(idrel, path, text);
  if (!s) abandon_open_write();
  return s;
}

Status Index::reindex_in_open_write(std::string_view idrel, std::string_view path, std::string_view text) {
  KeptHashes& kept = kept_hashes_of(fmt::format("{}/{}", idrel, path));
  // The kept row ids are trusted only once this pass has gone through.
  bool rows_known = kept.rows_known;
  kept.rows_known = false;

  // Whoever changed the file, the next open reads it again.
  {
    auto forget = db_.cached("DELETE FROM file_stamps WHERE idrel=?1 AND path=?2");
    if (!forget) return ifail(forget.error());
    TRY_SQL((*forget)->bind_text(1, idrel));
    TRY_SQL((*forget)->bind_text(2, path));
    TRY_SQL((*forget)->run());
  }

  // A line added to a long log: only the chunks from the last old item on are looked at.
  if (rows_known) {
    if (const std::size_t from = shared_chunks_end(path, kept.text, text); from > 0) {
      auto done = reindex_tail(kept, idrel, path, text, from);
      if (!done) return fail(done.error());
      if (*done) {
        kept.rows_known = true;
        keep_text(kept, text);
        forget_hashes_past(4, 8u << 20);
        return {};
      }
      // The kept hashes fell out of step with the rows: the stored rows decide.
      rows_known = false;
    }
  }

  // Without kept row ids, the file's stored rows by hash, each taken as a new chunk matches it.
  StoredRows stored;
  if (!rows_known) {
    if (Status s = collect_rows(db_, idrel, path, stored); !s) return s;
  }

  const std::string kind = file_kind(path);
  const std::uint64_t pass = ++hash_pass_;
  std::string hash_text;  // one buffer for every chunk's text
  // The chunks the index does not hold yet, with the kept entry each one's row goes to.
  std::vector<std::pair<IndexChunk, KeptHash*>> fresh;
  auto meet = [&](std::string_view section, std::string_view body) {
    chunk_hash_text(section, body, hash_text);
    auto known = kept.by_text.find(hash_text);
    if (known == kept.by_text.end()) {
      known = kept.by_text.emplace(hash_text, KeptHash{short_hash(hash_text)}).first;
      kept.bytes += kept_size(hash_text);
    }
    KeptHash& entry = known->second;
    if (entry.pass != pass) {
      entry.pass = pass;
      entry.now = 0;
      if (!rows_known) entry.rids.clear();  // filled again from the stored rows
    }
    if (entry.now++ < entry.rids.size()) return;  // a row already there stays as it is
    if (!rows_known) {
      if (auto it = stored.find(entry.hash); it != stored.end() && !it->second.empty()) {
        entry.rids.push_back(it->second.back());  // that stored chunk stays as it is
        it->second.pop_back();
        return;
      }
    }
    fresh.emplace_back(IndexChunk{std::string(section), std::string(body)}, &entry);
  };
  if (!text.empty()) visit_chunks(path, text, meet);

  // One walk of the kept texts: the surplus rows of each are collected, and texts the file no longer
  // holds are forgotten. A failure below drops every kept table anyway (abandon_open_write).
  std::vector<int64_t> gone;
  for (auto it = kept.by_text.begin(); it != kept.by_text.end();) {
    KeptHash& entry = it->second;
    const bool met = entry.pass == pass;
    const std::size_t keep = met ? std::min(entry.rids.size(), entry.now) : 0;
    if (rows_known) gone.insert(gone.end(), entry.rids.begin() + static_cast<std::ptrdiff_t>(keep), entry.rids.end());
    if (met) {
      entry.rids.resize(keep);
      ++it;
    } else {
      kept.bytes -= kept_size(it->first);
      it = kept.by_text.erase(it);
    }
  }
  for (const auto& [hash, rids] : stored) gone.insert(gone.end(), rids.begin(), rids.end());
  if (Status s = delete_rows(gone, idrel, path); !s) return s;
  for (const auto& [c, entry] : fresh) {
    if (Status s = insert_row(c, kind, *entry, idrel, path); !s) return s;
  }
  kept.rows_known = true;
  keep_text(kept, text);
  // A few files' worth: the month log a session writes to, its tasks and inbox.
  forget_hashes_past(4, 8u << 20);
  return {};
}

Result<bool> Index::reindex_tail(KeptHashes& kept, std::string_view idrel, std::string_view path, std::string_view text,
                                 std::size_t from) {
  // The old chunks from `from` on, by text, and the new ones: what both hold keeps its rows.
  std::unordered_map<std::string, std::size_t> old_tail;
  std::string hash_text;
  visit_chunks_from(path, kept.text, from, [&](std::string_view section, std::string_view body) {
    ++old_tail[chunk_hash_text(section, body, hash_text)];
  });
  std::vector<std::pair<IndexChunk, std::string>> fresh;
  visit_chunks_from(path, text, from, [&](std::string_view section, std::string_view body) {
    chunk_hash_text(section, body, hash_text);
    if (auto it = old_tail.find(hash_text); it != old_tail.end() && it->second > 0) {
      --it->second;
      return;
    }
    fresh.emplace_back(IndexChunk{std::string(section), std::string(body)}, hash_text);
  });
  // Each old chunk left over gives back one of its rows; the kept hashes must hold them all.
  for (const auto& [chunk_text, count] : old_tail) {
    auto it = kept.by_text.find(chunk_text);
    if (count > 0 && (it == kept.by_text.end() || it->second.rids.size() < count)) return false;
  }
  std::vector<int64_t> gone;
  for (const auto& [chunk_text, count] : old_tail) {
    if (count == 0) continue;
    auto it = kept.by_text.find(chunk_text);
    std::vector<int64_t>& rids = it->second.rids;
    gone.insert(gone.end(), rids.end() - static_cast<std::ptrdiff_t>(count), rids.end());
    rids.resize(rids.size() - count);
    if (rids.empty()) {
      kept.bytes -= kept_size(it->first);
      kept.by_text.erase(it);
    }
  }
  if (Status s = delete_rows(gone, idrel, path); !s) return fail(s.error());
  const std::string kind = file_kind(path);
  for (const auto& [c, chunk_text] : fresh) {
    auto known = kept.by_text.find(chunk_text);
    if (known == kept.by_text.end()) {
      known = kept.by_text.emplace(chunk_text, KeptHash{short_hash(chunk_text)}).first;
      kept.bytes += kept_size(chunk_text);
    }
    if (Status s = insert_row(c, kind, known->second, idrel, path); !s) return fail(s.error());
  }
  return true;
}

// The rows of chunks the text no longer holds (or holds fewer times) go first, lowest row first: the
// full-text table writes its pending terms out whenever a change meets a row below the last one it
// changed, so deletes after the inserts would cost a segment of their own.
Status Index::delete_rows(std::vector<int64_t>& gone, std::string_view idrel, std::string_view path) {
  std::sort(gone.begin(), gone.end());
  for (int64_t rid : gone) {
    if (term_counts_.counting()) {
      auto held = db_.cached("SELECT section, body FROM chunks WHERE rowid=?1");
      if (!held) return ifail(held.error());
      TRY_SQL((*held)->bind_int(1, rid));
      auto s = (*held)->step();
      if (!s) return ifail(s.error());
      if (*s == sql::Statement::Step::row) term_counts_.row_removed((*held)->column_bytes(0), (*held)->column_bytes(1));
      (*held)->reset();
    }
    auto delete_chunk = db_.cached("DELETE FROM chunks WHERE rowid=?1");
    if (!delete_chunk) return ifail(delete_chunk.error());
    TRY_SQL((*delete_chunk)->bind_int(1, rid));
    TRY_SQL((*delete_chunk)->run());
    // Narrowed by file so the lookup uses chunk_rows_file; a row id names one file's row anyway.
    auto delete_row = db_.cached("DELETE FROM chunk_rows WHERE idrel=?2 AND path=?3 AND rid=?1");
    if (!delete_row) return ifail(delete_row.error());
    sql::Statement& row = **delete_row;
    TRY_SQL(row.bind_int(1, rid));
    TRY_SQL(row.bind_text(2, idrel));
    TRY_SQL(row.bind_text(3, path));
    TRY_SQL(row.run());
  }
  return {};
}

Status Index::insert_row(const IndexChunk& c, const std::string& kind, KeptHash& entry, std::string_view idrel,
                         std::string_view path) {
  auto insert_chunk = db_.cached("INSERT INTO chunks(idrel, path, section, kind, body) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert_chunk) return ifail(insert_chunk.error());
  sql::Statement& chunk = **insert_chunk;
  TRY_SQL(chunk.bind_text(1, idrel));
  TRY_SQL(chunk.bind_text(2, path));
  TRY_SQL(chunk.bind_text(3, c.section));
  TRY_SQL(chunk.bind_text(4, kind));
  TRY_SQL(chunk.bind_text(5, c.body));
  TRY_SQL(chunk.run());
  term_counts_.row_added(c.section, c.body);
  const int64_t rid = db_.last_insert_rowid();
  auto insert_row = db_.cached("INSERT INTO chunk_rows(idrel, path, hash, rid) VALUES (?1, ?2, ?3, ?4)");
  if (!insert_row) return ifail(insert_row.error());
  sql::Statement& row = **insert_row;
  TRY_SQL(row.bind_text(1, idrel));
  TRY_SQL(row.bind_text(2, path));
  TRY_SQL(row.bind_text(3, entry.hash));
  TRY_SQL(row.bind_int(4, rid));
  TRY_SQL(row.run());
  entry.rids.push_back(rid);
  return {};
}

void Index::keep_text(KeptHashes& kept, std::string_view text) {
  kept.bytes = kept.bytes - kept.text.size() + text.size();
  kept.text.assign(text);
}

Status Index::settle_writes() {
  if (!db_.in_transaction()) return {};
  if (auto s = db_.commit(); !s) {
    abandon_open_write();
    return ifail(s.error());
  }
  open_files_.clear();
  return {};
}

namespace {

// A varint of SQLite's record format: seven bits a byte, the high bit set on all but the last.
bool read_varint(std::string_view data, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9 && at < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[at++]);
    if (i == 8) {
      value = (value << 8) | byte;
      return true;
    }
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The full-text table's structure record: a four-byte cookie, an optional four-byte mark of the
// record's second form, then the number of levels and of segments.
constexpr std::int64_t kStructureRowId = 10;
constexpr std::string_view kStructureV2Mark{"\xff\x00\x00\x01", 4};

}  // namespace

Result<Index::Segments> Index::segments() {
  auto st = db_.cached("SELECT block FROM chunks_data WHERE id=?1");
  if (!st) return ifail(st.error());
  TRY_SQL((*st)->bind_int(1, kStructureRowId));
  auto row = (*st)->step();
  if (!row) return ifail(row.error());
  if (*row == sql::Statement::Step::done) return Segments{};
  const std::string record = (*st)->column_bytes(0);
  (void)(*st)->step();
  // Cookie, [mark of the second form], levels, segments, write counter; then per level its merge
  // state and segment count, and per segment its id, first and last page (and in the second form
  // five more numbers).
  std::size_t at = 4;
  const bool v2 = record.size() >= at && std::string_view(record).substr(at, 4) == kStructureV2Mark;
  if (v2) at += 4;
  std::uint64_t levels = 0, count = 0, counter = 0;
  bool read = record.size() >= at && read_varint(record, at, levels) && read_varint(record, at, count) &&
              read_varint(record, at, counter);
  Segments out;
  for (std::uint64_t level = 0; read && level < levels; ++level) {
    std::uint64_t merging = 0, in_level = 0;
    read = read_varint(record, at, merging) && read_varint(record, at, in_level);
    for (std::uint64_t k = 0; read && k < in_level; ++k) {
      std::uint64_t id = 0, first = 0, last = 0, skipped = 0;
      read = read_varint(record, at, id) && read_varint(record, at, first) && read_varint(record, at, last);
      for (int extra = 0; read && v2 && extra < 5; ++extra) read = read_varint(record, at, skipped);
      if (!read || last < first) break;
      const auto pages = static_cast<std::int64_t>(std::min<std::uint64_t>(last - first + 1, 1u << 30));
      ++out.count;
      out.pages += pages;
      out.largest = std::max(out.largest, pages);
    }
  }
  if (!read || out.count != static_cast<std::int64_t>(count)) {
    return fail(index_error("the full-text table's structure record cannot be read"));
  }
  return out;
}

Result<bool> Index::merge_segments_step(int pages) {
  // Re-indexes still open: nothing now (the writer's next settle looks at the segments again).
  if (db_.in_transaction()) return false;
  auto now = segments();
  if (!now) return fail(now.error());
  if (now->count <= 1) return false;
  // A term's list gets an index of its pages only once it spans four of them; below that, a search
  // within one Idrel steps through the whole list to reach the Idrel's rows, and in a Library written
  // for years a term held by a few thousand rows has such a list. The merged segment is written in
  // pages of 1,000 bytes, so those lists are indexed too (a search within one Idrel then costs about
  // a third; one of the whole Library a sixth more), while the writes go on with FTS5's own 4,050,
  // whose automatic merges keep up with fewer pages.
  constexpr std::int64_t kMergedPageBytes = 1000;
  constexpr std::int64_t kWritePageBytes = 4050;
  int changed = 0;
  auto step = [&]() -> sql::SqlStatus {
    if (auto s = db_.begin(); !s) return s;
    auto size = db_.cached("INSERT INTO chunks(chunks, rank) VALUES('pgsz', ?1)");
    if (!size) return std::unexpected(size.error());
    auto merge = db_.cached("INSERT INTO chunks(chunks, rank) VALUES('merge', ?1)");
    if (!merge) return std::unexpected(merge.error());
    if (auto s = (*size)->bind_int(1, kMergedPageBytes); !s) return s;
    if (auto s = (*size)->run(); !s) return s;
    const int before = sqlite3_total_changes(db_.raw());
    // A negative count merges across levels, down to one segment.
    if (auto s = (*merge)->bind_int(1, -std::max(pages, 1)); !s) return s;
    if (auto s = (*merge)->run(); !s) return s;
    changed = sqlite3_total_changes(db_.raw()) - before;
    (*size)->reset();
    if (auto s = (*size)->bind_int(1, kWritePageBytes); !s) return s;
    if (auto s = (*size)->run(); !s) return s;
    return db_.commit();
  };
  if (auto s = step(); !s) {
    db_.rollback();
    return ifail(s.error());
  }
  // A merge with nothing left to do changes at most the structure record.
  if (changed < 2) return false;
  auto left = segments();
  if (!left) return fail(left.error());
  return left->count > 1;
}

void Index::abandon_open_write() {
  db_.rollback();
  term_counts_.forget();
  // Rows may have gone back to what they were before the first of these re-indexes.
  kept_hashes_.clear();
  for (auto& file : open_files_) {
    if (std::find(stale_files_.begin(), stale_files_.end(), file) == stale_files_.end()) stale_files_.push_back(std::move(file));
  }
  open_files_.clear();
}

std::vector<std::pair<std::string, std::string>> Index::take_stale_files() { return std::exchange(stale_files_, {}); }

Index& Index::operator=(Index&& other) noexcept {
  if (this == &other) return *this;
  if (db_.raw() != nullptr) (void)settle_writes();
  kept_hashes_ = std::move(other.kept_hashes_);
  hash_pass_ = other.hash_pass_;
  open_files_ = std::move(other.open_files_);
  stale_files_ = std::move(other.stale_files_);
  db_ = std::move(other.db_);
  term_counts_ = std::move(other.term_counts_);
  kept_ranking_ = other.kept_ranking_;
  search_budget_ = other.search_budget_;
  stamp_settle_ = other.stamp_settle_;
  return *this;
}

Index::~Index() {
  if (db_.raw() != nullptr) (void)settle_writes();
}

Index::KeptHashes& Index::kept_hashes_of(std::string file) {
  auto it = std::find_if(kept_hashes_.begin(), kept_hashes_.end(), [&](const KeptHashes& k) { return k.file == file; });
  if (it == kept_hashes_.end()) {
    kept_hashes_.push_back(KeptHashes{std::move(file), {}, 0});
  } else if (std::next(it) != kept_hashes_.end()) {
    std::rotate(it, std::next(it), kept_hashes_.end());  // the newest goes last
  }
  return kept_hashes_.back();
}

void Index::forget_hashes_past(std::size_t files, std::size_t bytes) {
  std::size_t total = 0;
  for (const KeptHashes& k : kept_hashes_) total += k.bytes;
  while (!kept_hashes_.empty() && (kept_hashes_.size() > files || total > bytes)) {
    total -= kept_hashes_.front().bytes;
    kept_hashes_.erase(kept_hashes_.begin());
  }
}

Result<size_t> Index::rebuild_index(const std::filesystem::path& library, BlobIds* read, const IdrelListing* listed) {
  using FileKey = std::pair<std::string, std::string>;
  if (Status s = settle_writes(); !s) return fail(s.error());
  // Rows may change below outside reindex_file.
  kept_hashes_.clear();
  // Rows that lost their partner (a chunk without its hash row, or the reverse) cannot be matched by
  // hash; a full rebuild would have dropped them, so drop them here too.
  {
    // FTS5 keeps one chunks_docsize row per row of chunks (the table keeps its column sizes): counting
    // those reads a few pages, where count(*) on chunks itself reads every chunk's text.
    auto counts = db_.prepare("SELECT (SELECT count(*) FROM chunks_docsize), (SELECT count(*) FROM chunk_rows)");
    if (!counts) return ifail(counts.error());
    auto s = counts->step();
    if (!s) return ifail(s.error());
    if (counts->column_int(0) != counts->column_int(1)) {
      term_counts_.forget();
      TRY_SQL(db_.exec(
          "DELETE FROM chunks WHERE rowid NOT IN (SELECT rid FROM chunk_rows);"
          "DELETE FROM chunk_rows WHERE rid NOT IN (SELECT rowid FROM chunks);"));
    }
  }
  // The files the index holds now; whatever is not found on disk again is removed at the end.
  std::set<FileKey> held;
  {
    auto st = db_.prepare("SELECT DISTINCT idrel, path FROM chunk_rows");
    if (!st) return ifail(st.error());
    for (;;) {
      auto s = st->step();
      if (!s) return ifail(s.error());
      if (*s == sql::Statement::Step::done) break;
      held.emplace(st->column_bytes(0), st->column_bytes(1));
    }
  }
  struct Stamped {
    platform::FileStamp stamp;
    std::string blob;
    std::int64_t seen_ns = 0;
  };
  std::map<FileKey, Stamped> stamps;
  {
    auto st = db_.prepare(
        "SELECT idrel, path, size, modified_ns, changed_ns, inode, device, blob, seen_ns FROM file_stamps");
    if (!st) return ifail(st.error());
    for (;;) {
      auto s = st->step();
      if (!s) return ifail(s.error());
      if (*s == sql::Statement::Step::done) break;
      stamps[{st->column_bytes(0), st->column_bytes(1)}] =
          Stamped{{st->column_int(2), st->column_int(3), st->column_int(4), st->column_int(5), st->column_int(6)},
                  st->column_bytes(7), st->column_int(8)};
    }
  }
  // Taken before any file is read, so a stamp kept from a read is never dated after the moment it was
  // taken (the listing's stamps only decide whether a file is read).
  const std::int64_t seen_ns = platform::file_clock_now_ns();
  std::set<FileKey> vouched;
  std::vector<std::pair<FileKey, Stamped>> fresh;

  size_t indexed = 0;
  IdrelListing walked;
  if (listed == nullptr) {
    walked = list_idrel_files(library);
    listed = &walked;
  }
  for (const ListedIdrel& idrel : *listed) {
    const std::string& id = idrel.id;
    const std::filesystem::path dir = idrel_dir(library, id);
    for (const ListedFile& listed_file : idrel.files) {
      const std::string& rel = listed_file.rel;
      FileKey key{id, rel};
      const std::filesystem::path file = join_rel(dir, rel);
      if (auto known = stamps.find(key); known != stamps.end() && held.contains(key)) {
        const auto now = listed_file.stamped ? listed_file.stamp : platform::file_stamp(file);
        if (now && *now == known->second.stamp && known->second.seen_ns - now->changed_ns >= stamp_settle_.count()) {
          if (read != nullptr) read->insert_or_assign(idrel_file_path(id, rel), known->second.blob);
          held.erase(key);
          vouched.insert(std::move(key));
          ++indexed;
          continue;
        }
      }
      platform::StampedRead got = platform::read_file_stamped(file);
      std::optional<std::string> blob;
      if (got.bytes) blob = git_blob_id(*got.bytes);
      if (blob && read != nullptr) read->insert_or_assign(idrel_file_path(id, rel), *blob);
      if (!got.bytes || !is_valid_utf8(*got.bytes)) continue;  // skipped; its old chunks go below
      ++indexed;
      bool same = false;
      if (held.erase(key) > 0) {
        std::vector<std::string> stored;
        auto found = db_.cached("SELECT hash FROM chunk_rows WHERE idrel=?1 AND path=?2");
        if (!found) return ifail(found.error());
        sql::Statement& st = **found;
        TRY_SQL(st.bind_text(1, id));
        TRY_SQL(st.bind_text(2, rel));
        for (;;) {
          auto s = st.step();
          if (!s) return ifail(s.error());
          if (*s == sql::Statement::Step::done) break;
          stored.push_back(st.column_bytes(0));
        }
        std::vector<std::string> hashes;
        std::string hash_text;
        visit_chunks(rel, *got.bytes, [&](std::string_view section, std::string_view body) {
          hashes.push_back(short_hash(chunk_hash_text(section, body, hash_text)));
        });
        std::sort(hashes.begin(), hashes.end());
        std::sort(stored.begin(), stored.end());
        same = hashes == stored;
      }
      if (!same) {
        if (Status s = reindex_file(id, rel, *got.bytes); !s) return fail(s.error());
        if (Status s = settle_writes(); !s) return fail(s.error());
      }
      if (!blob) continue;
      // A row that would say what the stored one says is not written again.
      if (auto known = stamps.find(key); known != stamps.end() && known->second.stamp == got.stamp &&
                                         known->second.blob == *blob &&
                                         seen_ns - got.stamp.changed_ns < stamp_settle_.count()) {
        vouched.insert(std::move(key));
        continue;
      }
      fresh.push_back({std::move(key), Stamped{got.stamp, std::move(*blob), seen_ns}});
    }
  }
  for (const FileKey& file : held) {
    if (Status s = reindex_file(file.first, file.second, ""); !s) return fail(s.error());
    if (Status s = settle_writes(); !s) return fail(s.error());
  }
  // The stamps now: those that vouched stay, the files just read get theirs, every other goes.
  for (const auto& [file, stamped] : fresh) vouched.insert(file);
  auto tx = sql::Transaction::begin(db_);
  if (!tx) return ifail(tx.error());
  for (const auto& [file, stamped] : stamps) {
    if (vouched.contains(file)) continue;
    auto forget = db_.cached("DELETE FROM file_stamps WHERE idrel=?1 AND path=?2");
    if (!forget) return ifail(forget.error());
    TRY_SQL((*forget)->bind_text(1, file.first));
    TRY_SQL((*forget)->bind_text(2, file.second));
    TRY_SQL((*forget)->run());
  }
  for (const auto& [file, stamped] : fresh) {
    auto keep = db_.cached(
        "INSERT OR REPLACE INTO file_stamps(idrel, path, size, modified_ns, changed_ns, inode, device, blob, seen_ns) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!keep) return ifail(keep.error());
    sql::Statement& st = **keep;
    TRY_SQL(st.bind_text(1, file.first));
    TRY_SQL(st.bind_text(2, file.second));
    TRY_SQL(st.bind_int(3, stamped.stamp.size));
    TRY_SQL(st.bind_int(4, stamped.stamp.modified_ns));
    TRY_SQL(st.bind_int(5, stamped.stamp.changed_ns));
    TRY_SQL(st.bind_int(6, stamped.stamp.inode));
    TRY_SQL(st.bind_int(7, stamped.stamp.device));
    TRY_SQL(st.bind_text(8, stamped.blob));
    TRY_SQL(st.bind_int(9, stamped.seen_ns));
    TRY_SQL(st.run());
  }
  TRY_SQL(tx->commit());
  return indexed;
}

std::optional<TreeListing> Index::kept_listing(std::string_view tree, std::string_view tops) {
  auto kept = db_.prepare("SELECT count(*) FROM tree_listing WHERE tree=?1 AND tops=?2");
  if (!kept || !kept->bind_text(1, tree) || !kept->bind_text(2, tops)) return std::nullopt;
  if (auto s = kept->step(); !s || kept->column_int(0) != 1) return std::nullopt;
  TreeListing listing{std::string(tree), std::string(tops), {}};
  auto st = db_.prepare("SELECT path, blob FROM tree_blobs ORDER BY seq");
  if (!st) return std::nullopt;
  for (;;) {
    auto s = st->step();
    if (!s) return std::nullopt;
    if (*s == sql::Statement::Step::done) break;
    listing.blobs.emplace_back(st->column_bytes(0), st->column_bytes(1));
  }
  return listing;
}

void Index::keep_listing(const TreeListing& listing) {
  if (!settle_writes()) return;
  auto tx = sql::Transaction::begin(db_);
  if (!tx || !db_.exec("DELETE FROM tree_listing; DELETE FROM tree_blobs;")) return;
  auto head = db_.prepare("INSERT INTO tree_listing(tree, tops) VALUES (?1, ?2)");
  if (!head || !head->bind_text(1, listing.tree) || !head->bind_text(2, listing.tops) || !head->run()) return;
  auto row = db_.prepare("INSERT INTO tree_blobs(seq, path, blob) VALUES (?1, ?2, ?3)");
  if (!row) return;
  for (size_t i = 0; i < listing.blobs.size(); ++i) {
    row->reset();
    if (!row->bind_int(1, static_cast<std::int64_t>(i)) || !row->bind_text(2, listing.blobs[i].first) ||
        !row->bind_text(3, listing.blobs[i].second) || !row->run()) {
      return;  // the transaction rolls back: no half listing is ever kept
    }
  }
  (void)tx->commit();
}

Result<std::optional<Index::RowSpan>> Index::idrel_row_span(std::string_view idrel, std::optional<std::string_view> kind) {
  auto rows = db_.cached("SELECT path, rid FROM chunk_rows WHERE idrel=?1");
  if (!rows) return ifail(rows.error());
  sql::Statement& st = **rows;
  TRY_SQL(st.bind_text(1, idrel));
  std::optional<RowSpan> span;
  std::optional<std::string> last_path;
  bool last_kept = false;
  for (;;) {
    auto s = st.step();
    if (!s) return ifail(s.error());
    if (*s == sql::Statement::Step::done) break;
    // Rows come in file order (chunk_rows_file): the kind is worked out once per file.
    if (std::string path = st.column_bytes(0); path != last_path) {
      last_kept = !kind || file_kind(path) == *kind;
      last_path = std::move(path);
    }
    if (!last_kept) continue;
    const std::int64_t rid = st.column_int(1);
    if (!span) span = RowSpan{rid, rid};
    span->first = std::min(span->first, rid);
    span->last = std::max(span->last, rid);
  }
  return span;
}

Result<std::vector<SearchHit>> Index::search_index(std::string_view query, std::optional<std::string_view> idrel,
                                                   std::optional<std::string_view> kind, size_t limit,
                                                   const std::vector<std::string_view>& joiners) {
  limit = std::clamp<size_t>(limit, 1, 100);
  // A search never runs inside the writes' transaction, which a stopped statement could take down;
  // a failed commit has already rolled them back and named their files for repair.
  (void)settle_writes();
  const std::vector<std::string> terms = query_terms(query);
  // One budget for all passes: the writer thread serves everyone, so no query may keep it.
  const sql::TimeLimit time_limit(db_, std::chrono::steady_clock::now() + search_budget_);
  // With an Idrel filter the search visits only that Idrel's rows: the filters on the unindexed
  // columns would otherwise read the text of every row in the Library that holds any term.
  std::optional<RowSpan> span;
  if (idrel && !terms.empty()) {
    auto found = idrel_row_span(*idrel, kind);
    if (!found) return fail(found.error());
    // No such rows: an empty range, still asked, so a broken index fails as it always did.
    span = found->value_or(RowSpan{1, 0});
  }
  // The phrases, and so their counts, are the same for every joiner.
  const std::optional<std::vector<std::string>> tokens =
      kept_ranking_ ? term_counts_.phrase_tokens(terms) : std::nullopt;
  std::optional<std::string> counts;
  for (std::string_view joiner : joiners) {
    if (terms.empty()) return std::vector<SearchHit>{};
    std::string match;
    for (size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) match += joiner;
      match += terms[i];
    }
    int next = 4;
    std::string filters;
    if (idrel) filters += fmt::format(" AND idrel = ?{}", next++);
    if (kind) filters += fmt::format(" AND kind = ?{}", next++);
    const bool kept_counts = tokens.has_value();
    const std::string rank = kept_counts ? fmt::format("{}(chunks, ?{})", KeptTermCounts::kRankFunction, next++)
                                         : std::string("bm25(chunks)");
    std::string sql = fmt::format(
        "SELECT idrel, path, section, kind, snippet(chunks, 4, ?1, ?2, '…', 16), {0} FROM chunks WHERE chunks MATCH ?3{1}",
        rank, filters);
    if (span) {
      // FTS5 keeps to the rowid range while it walks the terms' lists; the unary plus keeps the list
      // of the Idrel's rows a plain test on each row, where FTS5 would restart the query per row id.
      sql += fmt::format(" AND rowid >= {} AND rowid <= {} AND +rowid IN (SELECT rid FROM chunk_rows WHERE idrel = ?4)",
                         span->first, span->last);
    }
    sql += fmt::format(" ORDER BY {} LIMIT {}", rank, limit);

    auto st = db_.prepare(sql);
    if (!st) return ifail(st.error());
    TRY_SQL(st->bind_text(1, "\x02"));
    TRY_SQL(st->bind_text(2, "\x03"));
    TRY_SQL(st->bind_text(3, match));
    next = 4;
    if (idrel) TRY_SQL(st->bind_text(next++, *idrel));
    if (kind) TRY_SQL(st->bind_text(next++, *kind));
    if (kept_counts) {
      if (!counts) {
        auto got = term_counts_.counts_for(db_, *tokens);
        if (!got) return ifail(got.error());
        counts = std::move(*got);
      }
      TRY_SQL(st->bind_blob(next++, *counts));
    }

    std::vector<SearchHit> hits;
    for (;;) {
      auto s = st->step();
      if (!s) return ifail(s.error());
      if (*s == sql::Statement::Step::done) break;
      SearchHit h;
      h.idrel = st->column_bytes(0);
      h.path = st->column_bytes(1);
      h.section = st->column_bytes(2);
      h.kind = st->column_bytes(3);
      h.snippet = rebuild_snippet(st->column_bytes(4));
      h.score = -st->column_double(5);  // bm25 is lower for better matches
      h.location = h.section.empty() ? fmt::format("{}/{}", h.idrel, h.path)
                                     : fmt::format("{}/{}#{}", h.idrel, h.path, h.section);
      hits.push_back(std::move(h));
    }
    if (!hits.empty()) return hits;
  }
  return std::vector<SearchHit>{};
}

#undef TRY_SQL

}  // namespace ulvane
