#include "core/store/query_terms.hpp"

#include "core/base/text.hpp"

namespace ulvane {

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    terms.push_back("\"" + current + "\"");
    current.clear();
  };
  for_each_char(text, [&](char32_t cp, std::size_t, std::size_t) {
    if (is_letter_or_digit(cp)) {
      append_lower(current, cp);
    } else {
      flush();
    }
  });
  flush();
  return terms;
}

}  // namespace ulvane
