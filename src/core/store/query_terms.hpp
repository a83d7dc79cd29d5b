// Free text turned into full-text query terms: every maximal run of letters and digits, lower-cased
// and wrapped in double quotes, so the full-text engine reads it as a plain phrase and never as query
// syntax. Text without letters or digits gives no terms.
// Each distinct term comes once, in the order it first appears, and at most kMaxQueryTerms of them:
// a repeated word changes neither an all-words nor an any-word match, and the cost of a query then
// grows with its distinct words, never with its length. Reading stops at the cap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

inline constexpr std::size_t kMaxQueryTerms = 64;

std::vector<std::string> query_terms(std::string_view text);

}  // namespace ulvane
