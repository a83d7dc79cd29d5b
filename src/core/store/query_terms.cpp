/*
 * Gathers letters and digits into one lower-cased run that any other character ends, so "Foo, foo"
 * gives the single term "foo" in quotes.
 */
#include "core/store/query_terms.hpp"

#include <unordered_set>

#include "core/base/text.hpp"

namespace ulvane {

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    if (seen.insert(current).second) terms.push_back("\"" + current + "\"");
    current.clear();
  };
  for (std::size_t at = 0; at < text.size() && terms.size() < kMaxQueryTerms;) {
    const Utf8Char c = decode_utf8(text, at);
    if (is_letter_or_digit(c.cp)) {
      append_lower(current, c.cp);
    } else {
      flush();
    }
    at += c.size;
  }
  // No separator follows a run that reaches the end of the text, such as the "b" of "a b".
  if (terms.size() < kMaxQueryTerms) flush();
  return terms;
}

}  // namespace ulvane
