// Reading the frontmatter block at the top of a Markdown file: the "key: value" lines between the
// opening "---" line and the next "---" line, in file order. Values stay as written (trimmed); a key
// that occurs twice gives two pairs. Errors are invalid with the texts users see in write refusals.
#pragma once

#include <array>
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

// The stamps every writer of idrel.md sets: when it last changed and by whom. They tell nothing of
// what the file says, so a comparison of its content leaves them out.
inline constexpr std::array<std::string_view, 2> kStampKeys{"updated", "updated_by"};

// `text` with each stamp that both it and `model` carry set to the model's value. A text or model
// without a frontmatter block that parses gives `text` as it is.
std::string with_stamps_of(std::string_view text, std::string_view model);

}  // namespace ulvane
