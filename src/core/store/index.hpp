// The full-text index (.ulvane/index.db): every Idrel Markdown file cut into chunks (index_chunks.hpp)
// in an FTS5 table, with a side table of chunk hashes so a re-index touches only chunks that changed.
// Searches quote every term, so a query's text never acts as query syntax. Every SQLite failure is
// internal "Search index error: <sqlite text>.". Writer thread only (a read-only process may read).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/history.hpp"
#include "core/store/index_chunks.hpp"
#include "core/store/index_ranking.hpp"
#include "core/store/library_files.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/tools/serializers.hpp"

namespace ulvane {

// How long one search may run on the writer thread before it stops with kSearchTooLongText.
inline constexpr std::chrono::milliseconds kSearchBudget{2000};
// A file's stamp vouches for it only when its last change was this long before the stamp was taken:
// file times come from a coarse clock, and a second change within the same tick would leave the
// same stamp behind.
inline constexpr std::chrono::nanoseconds kStampSettle = std::chrono::seconds(2);
inline constexpr std::string_view kSearchTooLongText = "The search took too long; use fewer words.";

// Also keeps the listing of HEAD's tree for the open's comparison with HEAD (TreeListingCache).
class Index : public TreeListingCache {
 public:
  // Assigning over an index, or destroying it, settles the re-indexes it still holds open.
  Index(Index&&) noexcept = default;
  Index& operator=(Index&& other) noexcept;
  ~Index() override;

  // Makes the stored chunks of one file match `text`; unchanged chunks keep their rows. An empty
  // text removes the file's chunks. The change joins the writes' open transaction, which this
  // connection sees at once and others once settle_writes has committed it, so that the commit
  // need not hold up the caller's answer. A failure rolls back every change of that transaction
  // and names their files in take_stale_files.
  Status reindex_file(std::string_view idrel, std::string_view idrel_rel_path, std::string_view text);

  // Commits the re-indexes since the last settle (nothing when there are none). On a failure they
  // are rolled back, as after a failed re-index.
  Status settle_writes();
  // The files whose re-index a failure rolled back: their rows are as they were before it, and
  // whoever knows their current text re-indexes them.
  std::vector<std::pair<std::string, std::string>> take_stale_files();

  // The b-trees (segments) the full-text table holds, and their pages. Each write adds one and the
  // automatic merges keep about one a level, but the levels grow with the index, and every search
  // within one Idrel seeks through each large segment's long lists of every term.
  struct Segments {
    int count = 0;
    std::int64_t pages = 0;
    std::int64_t largest = 0;  // the pages of the largest one
  };
  Result<Segments> segments();
  // One step of merging all segments into one, writing about `pages` pages, in a transaction of its
  // own. False once there is nothing left to merge, and (doing nothing) while re-indexes are open.
  Result<bool> merge_segments_step(int pages);

  // Brings the whole index in line with the Idrel files on disk and answers how many files were
  // indexed. Equal in result to emptying and re-indexing everything, but it compares content hashes
  // with the rows already there, so an unchanged Library rewrites nothing; and a file whose size,
  // times and inode are as when it was last read (its change time settled well before that read) is
  // not read again.
  // With `read`, the Git blob id of every file it read goes there by Library-relative path, so the
  // open's recovery need not read them again. With `listed`, the files are those of that listing
  // (list_idrel_files, taken just before), not of a walk of its own.
  Result<size_t> rebuild_index(const std::filesystem::path& library, BlobIds* read = nullptr,
                               const IdrelListing* listed = nullptr);

  // Tries each joiner in turn (" " asks for every term, " OR " for any) and answers the rows of the
  // first that finds any, best first. The limit is clamped to 1..100. A search that runs past the
  // budget stops: refused with kSearchTooLongText.
  Result<std::vector<SearchHit>> search_index(std::string_view query, std::optional<std::string_view> idrel,
                                              std::optional<std::string_view> kind, size_t limit,
                                              const std::vector<std::string_view>& joiners);

  std::optional<TreeListing> kept_listing(std::string_view tree, std::string_view tops) override;
  void keep_listing(const TreeListing& listing) override;

  sql::Database& database() { return db_; }
  void set_search_budget(std::chrono::milliseconds budget) { search_budget_ = budget; }
  void set_stamp_settle(std::chrono::nanoseconds settle) { stamp_settle_ = settle; }

 private:
  friend Result<Index> open_index(const std::filesystem::path& file, bool read_only);
  explicit Index(sql::Database db) : db_(std::move(db)) {}
  // The chunk hashes of the files re-indexed last, by chunk text, newest last: a line appended to a
  // long log is the one chunk hashed. A hash depends on the text alone, so a kept one is always right.
  // With the row ids, a re-index that adds or changes a line reads none of the file's rows either.
  struct KeptHash {
    std::string hash;
    std::uint64_t pass = 0;      // the last re-index that met this text
    std::size_t now = 0;         // how many chunks of that pass hold it
    std::vector<int64_t> rids{};  // the index rows that hold it, when rows_known
  };
  struct KeptHashes {
    std::string file;  // idrel, "/", path
    std::unordered_map<std::string, KeptHash> by_text;
    std::size_t bytes = 0;
    // The file's rows are those of its last committed re-index: this process is the index's one
    // writer, and only reindex_file changes a file's rows once the open's rebuild is done.
    bool rows_known = false;
    // The text of that re-index: the next one looks only at the chunks from where the two differ.
    std::string text{};
  };
  std::vector<KeptHashes> kept_hashes_;
  std::uint64_t hash_pass_ = 0;
  KeptHashes& kept_hashes_of(std::string file);
  Status reindex_in_open_write(std::string_view idrel, std::string_view path, std::string_view text);
  // The rows of the chunks from byte `from` on, where the kept text and `text` differ; false (with
  // nothing changed) when the kept hashes do not hold those chunks.
  Result<bool> reindex_tail(KeptHashes& kept, std::string_view idrel, std::string_view path, std::string_view text,
                            std::size_t from);
  Status delete_rows(std::vector<int64_t>& gone, std::string_view idrel, std::string_view path);
  Status insert_row(const IndexChunk& chunk, const std::string& kind, KeptHash& entry, std::string_view idrel,
                    std::string_view path);
  void keep_text(KeptHashes& kept, std::string_view text);
  void abandon_open_write();
  // The lowest and highest row id of the Idrel's chunks of that kind (any kind without one); none
  // when it has no such chunk.
  struct RowSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
  };
  Result<std::optional<RowSpan>> idrel_row_span(std::string_view idrel, std::optional<std::string_view> kind);
  std::vector<std::pair<std::string, std::string>> open_files_;   // re-indexed in the open transaction
  std::vector<std::pair<std::string, std::string>> stale_files_;
  void forget_hashes_past(std::size_t files, std::size_t bytes);

  sql::Database db_;
  // The writer's connection ranks from kept counts of the terms' rows; a reader's has none.
  KeptTermCounts term_counts_;
  bool kept_ranking_ = false;
  std::chrono::milliseconds search_budget_ = kSearchBudget;
  std::chrono::nanoseconds stamp_settle_ = kStampSettle;
};

// Opens or creates index.db with its schema (WAL, synchronous NORMAL, 5 s busy wait). A read-only
// open opens an existing file read-only and creates nothing.
Result<Index> open_index(const std::filesystem::path& file, bool read_only = false);

// One word of a raw snippet with its highlight markers (U+0002 ... U+0003) turned into one
// "[...]" span, widened to the whole word around it.
std::string mark_snippet_word(std::string_view word);

}  // namespace ulvane
