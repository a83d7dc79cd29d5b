// Reading the frontmatter block at the top of a Markdown file: the "key: value" lines between the
// opening "---" line and the next "---" line, in file order. Values stay as written (trimmed); a key
// that occurs twice gives two pairs. Errors are invalid with the texts users see in write refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

using FrontmatterPairs = std::vector<std::pair<std::string, std::string>>;

// None when the text has no frontmatter block.
Result<std::optional<FrontmatterPairs>> parse_frontmatter(std::string_view text);

// The value of the first pair with exactly this key.
std::optional<std::string> frontmatter_value(const FrontmatterPairs& fm, std::string_view key);

}  // namespace ulvane
