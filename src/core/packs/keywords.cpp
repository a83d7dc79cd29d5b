/*
 * Reduces text to stemmed keywords and scores how far two keyword collections overlap. keywords_of
 * normalizes the text and lets a KeywordCursor split, filter and stem it; keyword_set turns that
 * list into a set. The scores divide by the size of their first argument, without repeats, so
 * swapping the arguments can change the result.
 */
#include "core/packs/keywords.hpp"

#include <algorithm>

#include "core/base/text.hpp"

namespace ulvane {

// Since the match is on unstemmed pieces, forms such as "need" and "needs" are listed separately.
// "tasks" is not listed, so it passes and becomes the keyword "task", though "task" itself is
// dropped.
const std::array<std::string_view, 80> STOP_WORDS = {
    "a",     "an",    "the",   "and",   "or",    "to",    "of",    "for",   "in",    "on",
    "at",    "by",    "with",  "from",  "into",  "onto",  "is",    "are",   "be",    "it",
    "this",  "that",  "these", "those", "my",    "our",   "your",  "i",     "we",    "you",
    "me",    "us",    "do",    "does",  "did",   "doing", "make",  "made",  "get",   "got",
    "need",  "needs", "want",  "wants", "please", "can",  "could", "should", "would", "will",
    "let",   "lets",  "now",   "then",  "next",  "new",   "some",  "all",   "any",   "up",
    "out",   "about", "again", "how",   "what",  "when",  "where", "which", "who",   "why",
    "as",    "so",    "if",    "not",   "no",    "time",  "today", "work",  "task",  "start",
};

namespace {

bool is_stop_word(std::string_view piece) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), piece) != STOP_WORDS.end();
}

// Stems go by bytes; every suffix touched is ASCII, so no character is ever cut apart.
std::string stem(std::string_view w) {
  // The first matching rule wins, so longer suffixes stand before the shorter ones they contain:
  // "entries" becomes "entry", where the "es" rule would give "entri". The minimum lengths leave
  // at least 3 bytes of a shortened word. A stem need not be a word, as long as related forms
  // meet: "strings" and "string" both give "str".
  const std::size_t n = w.size();
  if (n >= 7 && w.ends_with("ings")) return std::string(w.substr(0, n - 4));
  if (n >= 6 && w.ends_with("ing")) return std::string(w.substr(0, n - 3));
  if (n >= 6 && w.ends_with("ies")) return std::string(w.substr(0, n - 3)) + "y";
  if (n >= 5 && (w.ends_with("es") || w.ends_with("ed"))) return std::string(w.substr(0, n - 2));
  if (n >= 4 && w.ends_with("s")) return std::string(w.substr(0, n - 1));
  return std::string(w);
}

// The distinct words of a list, in first-seen order.
std::vector<std::string_view> distinct(const std::vector<std::string>& words) {
  // The views point into words, which must outlive the result.
  std::vector<std::string_view> out;
  std::set<std::string_view> seen;
  for (const std::string& w : words) {
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

bool prefix_related(std::string_view a, std::string_view b) { return a.starts_with(b) || b.starts_with(a); }

}  // namespace

std::optional<std::string> KeywordCursor::next_keyword() {
  while (!done_) {
    const std::size_t sp = rest_.find(' ');
    const std::string_view piece = rest_.substr(0, sp);
    if (sp == std::string_view::npos) {
      // Marks the end before the last piece is judged, so that piece can still be returned and the
      // next call stops.
      done_ = true;
    } else {
      rest_.remove_prefix(sp + 1);
    }
    // Leading or doubled spaces give empty pieces, skipped here. The length test counts bytes, so
    // a single multi-byte character passes.
    if (piece.empty() || is_stop_word(piece) || piece.size() == 1) continue;
    return stem(piece);
  }
  return std::nullopt;
}

std::vector<std::string> keywords_of(std::string_view text) {
  // Kept in a named local because the cursor only views it.
  const std::string normalized = normalize_words(text);
  std::vector<std::string> out;
  KeywordCursor cursor(normalized);
  while (std::optional<std::string> k = cursor.next_keyword()) out.push_back(std::move(*k));
  return out;
}

KeywordSet to_keyword_set(const std::vector<std::string>& words) { return KeywordSet(words.begin(), words.end()); }

KeywordSet keyword_set(std::string_view text) { return to_keyword_set(keywords_of(text)); }

double word_overlap(const std::vector<std::string>& words, const KeywordSet& set) {
  const std::vector<std::string_view> d = distinct(words);
  // Avoids dividing zero by zero.
  if (d.empty()) return 0.0;
  std::size_t hits = 0;
  // Repeats count once: the list fix, parser, fix, log against the set {log, parser} scores 2/3.
  for (std::string_view w : d) hits += set.contains(w) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(d.size());
}

double prefix_overlap(const std::vector<std::string>& words, const KeywordSet& set) {
  const std::vector<std::string_view> d = distinct(words);
  if (d.empty()) return 0.0;
  std::size_t hits = 0;
  for (std::string_view w : d) {
    bool hit = set.contains(w);
    // Prefixes may run either way, so "config" matches a member "configur". The length limits on
    // both sides keep short words to exact matches: "car" does not match "cargo".
    if (!hit && w.size() > 3) {
      hit = std::any_of(set.begin(), set.end(),
                        [&](const std::string& m) { return m.size() >= 4 && prefix_related(w, m); });
    }
    hits += hit ? 1 : 0;
  }
  return static_cast<double>(hits) / static_cast<double>(d.size());
}

// With 2 shared members, a first set of 2 scores 1.0 against a second of 4; swapped, the score is
// 0.5.
double set_overlap(const KeywordSet& first, const KeywordSet& second) {
  if (first.empty()) return 0.0;
  std::size_t hits = 0;
  for (const std::string& k : first) hits += second.contains(k) ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(first.size());
}

}  // namespace ulvane
