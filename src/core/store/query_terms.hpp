// Free text turned into full-text query terms: every maximal run of letters and digits, lower-cased
// and wrapped in double quotes, so the full-text engine reads it as a plain phrase and never as query
// syntax. Text without letters or digits gives no terms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

std::vector<std::string> query_terms(std::string_view text);

}  // namespace ulvane
