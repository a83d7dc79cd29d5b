// The undo journal (.ulvane/undo.db): one row per guarded write in `writes`, one row per file of it
// in `changes` with the texts before and after. A large text is stored once: a before that is the
// after of an earlier row of the same file names that row (before_from), and an after close to its
// before is kept as a splice of it (after_patch); changes_of gives whole texts back all the same. Rows are recorded before any file changes,
// get their history commit id when their batch is committed, and once committed have their texts
// moved into the history by compaction. Only uncommitted rows are ever deleted.
// Every database failure is internal "Undo journal error: <sqlite text>.". Writer thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/file_change.hpp"
#include "core/store/sqlite_db.hpp"

namespace ulvane {

struct JournalWrite {
  int64_t seq = 0;
  std::string undo_id;
  std::optional<std::string> commit_id;
  std::string bot;
  std::optional<std::string> idrel;
  std::string tool;
  std::string what;
  int64_t at = 0;          // seconds since 1970, UTC
  int32_t offset_min = 0;  // the writer's UTC offset, east positive
  std::optional<std::string> undoes;
  std::optional<std::string> undone_by;

  bool operator==(const JournalWrite&) const = default;
};

struct JournalChange {
  std::string path;
  bool had_before = false;
  bool has_after = false;
  std::optional<std::string> before;  // bytes; none when absent or compacted away
  std::optional<std::string> after;
  std::optional<std::string> before_oid;  // history blob ids after compaction
  std::optional<std::string> after_oid;

  bool operator==(const JournalChange&) const = default;
};

// Reads a history blob by id (History::history_blob); none when the history lacks it.
using BlobLoad = std::function<std::optional<std::string>(std::string_view blob_id)>;
// Stores bytes in the history and answers their 40-hex blob id (History::store_blob).
using BlobStore = std::function<Result<std::string>(std::string_view bytes)>;
// Stores several texts in the history at once (one pack) and answers their blob ids in order.
using BlobsStore = std::function<Result<std::vector<std::string>>(const std::vector<std::string_view>& texts)>;

// The texts one write still holds for one file (a side is none when absent or moved out already).
struct HeldTexts {
  std::string undo_id;
  std::string path;
  std::optional<std::string> before, after;
};
// Where the texts of HeldTexts went: the history blob ids that now stand for them.
struct MovedTexts {
  std::string undo_id;
  std::string path;
  std::optional<std::string> before_oid, after_oid;
};

class Journal {
 public:
  // Inserts the write (its seq, commit_id and undone_by are ignored) and its changes in one
  // transaction; an existing undo id fails on the unique constraint and stores nothing.
  Status record_write(const JournalWrite& write, const std::vector<FileChange>& changes);
  // Removes an uncommitted write that never happened. Unknown ids succeed. A later row whose before
  // named one of its rows gets that text whole first (read through `load` when it rests on a blob).
  Status delete_write(std::string_view undo_id, const BlobLoad& load = {});
  // Sets who undid the write; none clears the mark (the write is in force again).
  Status mark_undone(std::string_view undo_id, std::optional<std::string_view> undone_by);
  Status set_commit_id(const std::vector<std::string>& undo_ids, std::string_view commit_id);
  // The same, and in the same transaction the texts in `moved` give way to their blob ids: a commit
  // that wrote the texts of its writes into its own pack compacts them with it.
  Status set_commit_id(const std::vector<std::string>& undo_ids, std::string_view commit_id,
                       const std::vector<MovedTexts>& moved);
  // The texts the first writes of `undo_ids` still hold, write by write, path order within one: the
  // writes in order until their texts reach `max_bytes` (the first write's always count); `taken`
  // gets how many writes that was.
  Result<std::vector<HeldTexts>> held_texts(const std::vector<std::string>& undo_ids, std::size_t max_bytes,
                                            std::size_t* taken = nullptr);
  // Copies the log into the database once it has grown past kLogCheckpointFrames. The writer calls it
  // once a call's answer is out, so a record's commit never waits for a checkpoint; a log that no one
  // checkpoints is still copied in by its commits once it is kLogCheckpointHard frames long.
  Status checkpoint_if_due();

  Result<std::optional<JournalWrite>> write_by_undo_id(std::string_view undo_id);
  // Ordered by path in byte order. A side the row keeps as a blob id comes back as that id; a side
  // rebuilt from earlier rows comes back as bytes, read through `load` where the rows rest on a
  // blob, and as neither when that blob cannot be read.
  Result<std::vector<JournalChange>> changes_of(std::string_view undo_id, const BlobLoad& load = {});
  // The paths one write changed, in byte order, without their texts.
  Result<std::vector<std::string>> paths_of(std::string_view undo_id);
  // Uncommitted writes, oldest first.
  Result<std::vector<JournalWrite>> pending_writes();
  // The writes of one commit, newest first.
  Result<std::vector<JournalWrite>> writes_of_commit(std::string_view commit_id);

  // Moves the texts of at most `limit` committed writes into the history; true when more remain.
  // A blob-store failure rolls the whole run back and comes back unchanged. A run that moved texts
  // gives the pages they held back to the file system (give_back_space).
  Result<bool> compact_journal(size_t limit, const BlobStore& store_blob);
  // The same with all texts of one run stored at once, and the run also ended once its texts reach
  // `max_bytes` (after its first write), so a step stays short whatever the files' sizes.
  Result<bool> compact_journal(size_t limit, std::size_t max_bytes, const BlobsStore& store_blobs);

  // Returns the database's free pages to the file system (incremental auto-vacuum).
  Status give_back_space();

  sql::Database& database() { return db_; }

 private:
  friend Result<Journal> open_journal(const std::filesystem::path& file);
  explicit Journal(sql::Database db);
  Result<std::vector<JournalWrite>> select_writes(std::string_view where_and_order,
                                                  std::optional<std::string_view> param);
  // Inside a transaction: clears the texts of `moved` and keeps their blob ids.
  Status apply_moved(const std::vector<MovedTexts>& moved);
  // One change row as stored; Side: one text as far as the rows tell it, bytes or a blob id.
  struct Row {
    int64_t rowid = 0;
    std::string path;
    bool had_before = false, has_after = false;
    std::optional<std::string> before, after, before_oid, after_oid, after_patch;
    std::optional<int64_t> before_from;
  };
  struct Side {
    std::optional<std::string> bytes, oid;
  };
  Result<std::optional<Row>> row_at(int64_t rowid);
  Result<Side> before_of(const Row& row, const BlobLoad& load);
  Result<Side> after_of(const Row& row, const BlobLoad& load);
  void remember_after(const std::string& path, int64_t rowid, std::size_t links, const std::optional<std::string>& after);
  // The newest after text recorded per path and its row, for the next write's before to name it.
  // Emptied when writes get their commit, so a chain of rows stays about one batch long.
  struct LastAfter {
    int64_t rowid = 0;
    std::string text;
    uint64_t used = 0;
    std::size_t links = 1;  // rows of the chain that ends with this one
  };
  std::map<std::string, LastAfter, std::less<>> last_after_;
  std::size_t last_after_bytes_ = 0;
  uint64_t last_after_tick_ = 0;
  // The log's length in frames after the last commit; on the heap, since SQLite keeps its address
  // (and before the connection, so that it outlives it).
  std::unique_ptr<int> log_frames_ = std::make_unique<int>(0);
  sql::Database db_;
};

inline constexpr int kLogCheckpointFrames = 1000;  // SQLite's own automatic checkpoint length
inline constexpr int kLogCheckpointHard = 4 * kLogCheckpointFrames;
// Texts below this size are stored whole: a splice or a reference would save little.
inline constexpr std::size_t kJournalSpliceMin = 2048;
// The longest chain of rows one text is rebuilt through.
inline constexpr std::size_t kJournalChainMax = 64;

// An after text as a splice of its before: varint length of the common start, varint length of the
// common end, then the bytes between; none when that is not clearly smaller than the text itself.
std::optional<std::string> journal_splice(std::string_view before, std::string_view after);
// The after text a splice makes of `before`; none when the splice does not fit it.
std::optional<std::string> apply_journal_splice(std::string_view before, std::string_view splice);

// Opens or creates undo.db and its tables (WAL, synchronous NORMAL, 5 s busy wait, incremental
// auto-vacuum, switched on once for a database made without it).
Result<Journal> open_journal(const std::filesystem::path& file);

// The texts of `held` in order (before, then after, of each), and, given the blob ids stored for
// them in that order, what they moved to.
std::vector<std::string_view> texts_of(const std::vector<HeldTexts>& held);
std::vector<MovedTexts> moved_to(const std::vector<HeldTexts>& held, const std::vector<std::string>& blob_ids);

// The 12 lower-case hex digits that name a new write: SHA-256 of "<ns since 1970>-<pid>-<counter>".
std::string new_undo_id(uint64_t counter);

// "Undo journal error: <sqlite text>."
CoreError journal_error(std::string_view sqlite_text);

}  // namespace ulvane
