// The ranking of the index's searches without FTS5's own count of every term's rows. FTS5's bm25
// walks each term's whole row list to weigh the term, at every query, so a search within one Idrel
// would cost what the whole Library holds. This keeps the number of rows that hold each term asked
// about, in step with every row the index adds or removes, and hands the counts to a rank function
// that scores a row exactly as bm25 does (same formula, same order of operations) from them.
// A phrase that is not exactly one token is counted by FTS5 itself: the caller ranks with bm25.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "core/store/sqlite_db.hpp"

namespace ulvane {

class KeptTermCounts {
 public:
  // The rank function this connection's searches call: ulvane_rank(chunks, <counts blob>).
  static constexpr const char* kRankFunction = "ulvane_rank";

  KeptTermCounts() = default;
  KeptTermCounts(KeptTermCounts&&) noexcept;
  KeptTermCounts& operator=(KeptTermCounts&&) noexcept;
  ~KeptTermCounts();

  // Registers the rank function and the term listing on the connection and takes the table's
  // tokenizer. False when FTS5 offers neither: searches then rank with bm25.
  bool attach(sql::Database& db);

  // A row the index adds or removes, by its searchable columns.
  void row_added(std::string_view section, std::string_view body) { count_row(section, body, +1); }
  void row_removed(std::string_view section, std::string_view body) { count_row(section, body, -1); }
  // Whether any count is kept: only then must removed rows be read to be counted.
  bool counting() const { return !docs_.empty(); }
  // Rows changed where they were not counted (a roll-back, a sweep): every count goes.
  void forget() { docs_.clear(); }

  // The one token of each phrase, in order; none when a phrase is not exactly one token (FTS5 must
  // count its rows itself) or nothing is kept on this connection.
  std::optional<std::vector<std::string>> phrase_tokens(const std::vector<std::string>& phrases) const;
  // The rows that hold each of those tokens, as the rank function's argument.
  sql::SqlResult<std::string> counts_for(sql::Database& db, std::vector<std::string> tokens);

 private:
  void count_row(std::string_view section, std::string_view body, int delta);
  std::vector<std::string> tokens(std::string_view text, bool query) const;

  fts5_tokenizer tokenizer_api_{};  // the table's tokenizer functions, copied out of FTS5
  Fts5Tokenizer* tokenizer_ = nullptr;
  std::unordered_map<std::string, std::int64_t> docs_;  // token -> rows holding it
};

}  // namespace ulvane
