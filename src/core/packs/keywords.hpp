// The keyword machinery of the context packs: the keywords of a text (normalized words that are not
// stop words, single bytes dropped, crudely stemmed by byte length) and the overlap scores built on
// them. Keyword lists keep order and repeats; a keyword set holds each keyword once, in byte order.
// Pure functions; nothing fails.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

using KeywordSet = std::set<std::string, std::less<>>;

// Words that never become keywords, compared with whole pieces before any stemming.
extern const std::array<std::string_view, 80> STOP_WORDS;

// Walks the space-separated pieces of a normalized text and yields its keywords one by one.
class KeywordCursor {
 public:
  explicit KeywordCursor(std::string_view normalized) : rest_(normalized) {}
  std::optional<std::string> next_keyword();

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::vector<std::string> keywords_of(std::string_view text);
KeywordSet keyword_set(std::string_view text);
KeywordSet to_keyword_set(const std::vector<std::string>& words);

// Each is 0 when its first argument is empty. word_overlap: the share of the list's distinct words
// that are in the set. prefix_overlap: as word_overlap, also counting a word longer than 3 bytes that
// is a prefix of, or has as prefix, a set member of at least 4 bytes. set_overlap: the share of the
// first set's members that are in the second.
double word_overlap(const std::vector<std::string>& words, const KeywordSet& set);
double prefix_overlap(const std::vector<std::string>& words, const KeywordSet& set);
double set_overlap(const KeywordSet& first, const KeywordSet& second);

}  // namespace ulvane
