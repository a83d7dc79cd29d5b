/*
 * Ranks full-text matches by bm25 from row counts per term held in memory. attach comes first: it
 * registers the ranking function and builds the tokenizer, without which phrase_tokens answers
 * nothing. For a query, phrase_tokens reduces each quoted term to one stored token, counts_for
 * packs the tokens' counts into a blob, and rank_row reads that blob as its SQL argument.
 * count_row shifts the kept counts by one row's tokens, so they stay usable between searches; a
 * term not yet kept is looked up in the vocabulary table.
 */
#include "core/store/index_ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace ulvane {

namespace {

// FTS5 keeps at most this many bytes of a token; a longer one is cut there when indexed.
constexpr std::size_t kMaxTokenBytes = 32768;
// Counts of terms asked about are kept up to this many; past it they start over.
constexpr std::size_t kMaxKeptTerms = 1u << 16;

// bm25 as FTS5 computes it, the rows per phrase coming from the argument instead of a walk of each
// phrase's rows. Every operation is FTS5's, in its order, so the scores are the same doubles.
void rank_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n_values, sqlite3_value** values) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  const int phrases = api->xPhraseCount(fts);
  // One 64-bit count per phrase, so a two-phrase query needs exactly 16 bytes. Any other size
  // would pair counts with the wrong phrases or read past the blob.
  if (n_values < 1 || sqlite3_value_bytes(values[0]) != phrases * static_cast<int>(sizeof(std::int64_t))) {
    sqlite3_result_error(ctx, "the rank counts do not fit the query", -1);
    return;
  }
  std::vector<std::int64_t> hits(static_cast<std::size_t>(phrases));
  // Copied rather than cast, since a blob's bytes need not be aligned for 64-bit reads.
  if (phrases > 0) std::memcpy(hits.data(), sqlite3_value_blob(values[0]), hits.size() * sizeof(std::int64_t));
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  const double avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  std::vector<double> freq(static_cast<std::size_t>(phrases), 0.0);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) freq[static_cast<std::size_t>(phrase)] += 1.0;
  }
  double row_tokens = 0.0;
  if (rc == SQLITE_OK) {
    int n = 0;
    rc = api->xColumnSize(fts, -1, &n);
    row_tokens = static_cast<double>(n);
  }
  double score = 0.0;
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    const sqlite3_int64 hit = hits[static_cast<std::size_t>(i)];
    // With 100 rows, a term in 9 gives log(91.5 / 9.5), about 2.27. A term in 60 gives a negative
    // logarithm, which the floor below turns into 1e-6, so a match on a common term still counts
    // slightly in the row's favour.
    double idf = std::log((rows - hit + 0.5) / (hit + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    const double f = freq[static_cast<std::size_t>(i)];
    // In a row of average length one occurrence gives a factor of 1 and two give 1.375: repeats
    // add less and less, and longer rows are marked down.
    score += idf * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * row_tokens / avgdl)));
  }
  if (rc == SQLITE_OK) {
    // Negated so that ascending order puts the best row first.
    sqlite3_result_double(ctx, -1.0 * score);
  } else {
    sqlite3_result_error_code(ctx, rc);
  }
}

// Binds the address of `api` as a typed pointer, and the step makes FTS5 write its API there. It
// stays null when the statement cannot be prepared, as without FTS5.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

}  // namespace

// The source gives up its tokenizer pointer, so exactly one object deletes it.
KeptTermCounts::KeptTermCounts(KeptTermCounts&& other) noexcept
    : tokenizer_api_(other.tokenizer_api_),
      tokenizer_(std::exchange(other.tokenizer_, nullptr)),
      docs_(std::move(other.docs_)) {}

KeptTermCounts& KeptTermCounts::operator=(KeptTermCounts&& other) noexcept {
  if (this == &other) return *this;
  if (tokenizer_ != nullptr) tokenizer_api_.xDelete(tokenizer_);
  tokenizer_api_ = other.tokenizer_api_;
  tokenizer_ = std::exchange(other.tokenizer_, nullptr);
  docs_ = std::move(other.docs_);
  return *this;
}

KeptTermCounts::~KeptTermCounts() {
  if (tokenizer_ != nullptr) tokenizer_api_.xDelete(tokenizer_);
}

// The earlier tokenizer and counts are replaced only after every step has succeeded; a false
// answer leaves both in place.
bool KeptTermCounts::attach(sql::Database& db) {
  fts5_api* api = fts5_of(db.raw());
  if (api == nullptr) return false;
  if (api->xCreateFunction(api, kRankFunction, nullptr, rank_row, nullptr) != SQLITE_OK) return false;
  // The table's tokenizer with the table's arguments: tokens counted here are the ones FTS5 stores.
  void* context = nullptr;
  fts5_tokenizer found{};
  if (api->xFindTokenizer(api, "unicode61", &context, &found) != SQLITE_OK) return false;
  const char* args[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* made = nullptr;
  if (found.xCreate(context, args, 2, &made) != SQLITE_OK || made == nullptr) return false;
  // A row-type vocabulary table has one row per term, whose doc column is the number of rows
  // holding it. It lives in the temp schema, so the index file gains no table.
  if (!db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.chunk_terms USING fts5vocab(main, chunks, row);")) {
    found.xDelete(made);
    return false;
  }
  if (tokenizer_ != nullptr) tokenizer_api_.xDelete(tokenizer_);
  tokenizer_api_ = found;
  tokenizer_ = made;
  docs_.clear();
  return true;
}

std::vector<std::string> KeptTermCounts::tokens(std::string_view text, bool query) const {
  std::vector<std::string> out;
  if (tokenizer_ == nullptr || text.empty()) return out;
  auto each = [](void* into, int, const char* token, int size, int, int) {
    const std::size_t n = std::min(static_cast<std::size_t>(size), kMaxTokenBytes);
    static_cast<std::vector<std::string>*>(into)->emplace_back(token, n);
    return SQLITE_OK;
  };
  tokenizer_api_.xTokenize(tokenizer_, &out, query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT, text.data(),
                           static_cast<int>(text.size()), each);
  return out;
}

// Adds `delta` once per distinct token, because the counts are of rows, not occurrences: "log log"
// moves the count of "log" by one `delta`. Terms not kept are skipped, as counts_for will read
// them from the table.
void KeptTermCounts::count_row(std::string_view section, std::string_view body, int delta) {
  if (docs_.empty()) return;
  std::vector<std::string> held = tokens(section, false);
  std::vector<std::string> more = tokens(body, false);
  held.insert(held.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  for (const std::string& token : held) {
    if (auto it = docs_.find(token); it != docs_.end()) it->second += delta;
  }
}

// Answers tokens in phrase order, which rank_row relies on. A phrase of several tokens, such as
// "foo-bar", refuses the whole query, since its row count does not follow from its terms' counts.
// So does a token at the length limit, which may have been cut.
std::optional<std::vector<std::string>> KeptTermCounts::phrase_tokens(const std::vector<std::string>& phrases) const {
  if (tokenizer_ == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(phrases.size());
  for (std::string_view phrase : phrases) {
    // The phrases are quoted terms; FTS5 tokenizes what stands between the quotes.
    if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') phrase = phrase.substr(1, phrase.size() - 2);
    std::vector<std::string> got = tokens(phrase, true);
    if (got.size() != 1 || got[0].size() >= kMaxTokenBytes) return std::nullopt;
    out.push_back(std::move(got[0]));
  }
  return out;
}

sql::SqlResult<std::string> KeptTermCounts::counts_for(sql::Database& db, std::vector<std::string> tokens) {
  std::string blob;
  blob.reserve(tokens.size() * sizeof(std::int64_t));
  for (std::string& token : tokens) {
    auto it = docs_.find(token);
    if (it == docs_.end()) {
      // Counts already appended to the blob are copies, so emptying the map midway through a query
      // does not disturb them.
      if (docs_.size() >= kMaxKeptTerms) docs_.clear();
      auto st = db.cached("SELECT doc FROM temp.chunk_terms WHERE term = ?1");
      if (!st) return std::unexpected(st.error());
      if (auto bound = (*st)->bind_text(1, token); !bound) return std::unexpected(bound.error());
      auto step = (*st)->step();
      if (!step) return std::unexpected(step.error());
      // No row means no chunk holds the term; the zero is kept too, so asking again needs no
      // lookup.
      const std::int64_t rows = *step == sql::Statement::Step::row ? (*st)->column_int(0) : 0;
      (*st)->reset();  // a statement left on a row would keep its read of the file open
      it = docs_.emplace(std::move(token), rows).first;
    }
    const std::int64_t rows = it->second;
    blob.append(reinterpret_cast<const char*>(&rows), sizeof rows);
  }
  return blob;
}

}  // namespace ulvane
