/*
 * Shortening goes by repeated steps that must come to an end: 100 characters become 50, then 25,
 * then "…", and the next call returns false.
 */
#include "core/packs/token_budget.hpp"

#include <algorithm>

#include "core/base/text.hpp"

namespace ulvane {

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
}  // namespace

// Adding 3 rounds up: 41 characters give 44 / 4 = 11.
std::size_t estimate_tokens(std::string_view text) { return (char_count(text) + 3) / 4; }

bool shorten_section(std::string& text) {
  const std::size_t n = char_count(text);
  if (n > 40) {
    text = clip_chars(text, n / 2);
    return true;
  }
  if (text.empty() || text == kEllipsis) return false;
  text = std::string(kEllipsis);
  return true;
}

void push_unique(std::string_view label, std::vector<std::string>& cut) {
  if (std::find(cut.begin(), cut.end(), label) == cut.end()) cut.emplace_back(label);
}

}  // namespace ulvane
