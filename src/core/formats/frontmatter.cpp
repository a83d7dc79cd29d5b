/*
 * Reads the frontmatter block into ordered pairs and uses them to carry stamps from one text to
 * another. frontmatter_span finds the block, parse_frontmatter splits it into lines and then
 * pairs, and with_stamps_of compares two such lists but edits the text itself, so the rest of the
 * file is not rebuilt from the pairs.
 */
#include "core/formats/frontmatter.hpp"

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"

namespace ulvane {

Result<std::optional<FrontmatterPairs>> parse_frontmatter(std::string_view text) {
  const std::optional<size_t> span = frontmatter_span(text);
  if (!span) {
    // An opening "---" without a usable block is an error, so that a half-written block isn't
    // taken for a file with none.
    if (trim_white_space(text).starts_with("---")) {
      return fail(CoreError::invalid("Frontmatter is not closed with a '---' line."));
    }
    return std::optional<FrontmatterPairs>{};
  }
  std::vector<std::string_view> lines;
  const std::string_view block = text.substr(0, *span);
  // A final line end adds no empty line to the list. The loop below relies on this, since it skips
  // the last line as the closing one.
  for (size_t pos = 0; pos < block.size();) {
    size_t nl = block.find('\n', pos);
    size_t end = nl == std::string_view::npos ? block.size() : nl;
    std::string_view line = block.substr(pos, end - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  FrontmatterPairs out;
  // The first line opens the block and the last one closes it.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // The first colon splits the line, so "link: a:b" gives the key "link" and the value "a:b".
    // One line without a colon fails the whole block.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return fail(CoreError::invalid(fmt::format("Frontmatter line '{}' is not 'key: value'.", clip_chars(line, 60))));
    }
    const std::string_view key = trim_white_space(line.substr(0, colon));
    if (key.empty() || key.find(' ') != std::string_view::npos) {
      return fail(CoreError::invalid(fmt::format("Frontmatter key '{}' is not valid.", key)));
    }
    out.emplace_back(std::string(key), std::string(trim_white_space(line.substr(colon + 1))));
  }
  return std::optional<FrontmatterPairs>{std::move(out)};
}

std::optional<std::string> frontmatter_value(const FrontmatterPairs& fm, std::string_view key) {
  for (const auto& [k, v] : fm) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string with_stamps_of(std::string_view text, std::string_view model) {
  std::string out(text);
  auto own = parse_frontmatter(text);
  auto theirs = parse_frontmatter(model);
  // The outer test catches a block that fails to parse, the inner one a text that has none.
  if (!own || !*own || !theirs || !*theirs) return out;
  for (std::string_view key : kStampKeys) {
    const std::optional<std::string> value = frontmatter_value(**theirs, key);
    const std::optional<std::string> mine = frontmatter_value(**own, key);
    // A stamp missing on either side is neither added nor removed. Each edit builds on `out`,
    // while `mine` can still come from the first parse because the keys differ.
    if (value && mine && *mine != *value) out = set_frontmatter_field(out, key, *value);
  }
  return out;
}

}  // namespace ulvane
