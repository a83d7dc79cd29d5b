/*
 * Strips the braces from the `idrels` value, cuts it at commas and hands each piece to
 * parse_access_line, which cuts at the first colon and trims both sides.
 */
#include "core/library/bot_access.hpp"

#include "core/base/text.hpp"
#include "core/formats/frontmatter.hpp"

namespace ulvane {

std::optional<AccessEntry> parse_access_line(std::string_view piece) {
  const size_t colon = piece.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view id = trim_white_space(piece.substr(0, colon));
  const std::string_view mode = trim_white_space(piece.substr(colon + 1));
  if (id.empty() || (mode != "none" && mode != "read-only" && mode != "read-write")) return std::nullopt;
  return AccessEntry{std::string(id), std::string(mode)};
}

std::vector<AccessEntry> bot_idrels(std::string_view record_text) {
  std::vector<AccessEntry> out;
  auto fm = parse_frontmatter(record_text);
  if (!fm || !*fm) return out;
  const std::string value = frontmatter_value(**fm, "idrels").value_or("");
  std::string_view v = trim_white_space(value);
  while (v.starts_with('{')) v.remove_prefix(1);
  while (v.ends_with('}')) v.remove_suffix(1);
  // In "site: read-write, notes: read-only" the comma is at 16, so the next piece starts at 17.
  // The last piece ends at v.size(), and `pos` then becomes one more, which ends the loop. An
  // empty map makes one pass and adds nothing.
  for (size_t pos = 0; pos <= v.size();) {
    size_t comma = v.find(',', pos);
    if (comma == std::string_view::npos) comma = v.size();
    if (auto e = parse_access_line(v.substr(pos, comma - pos))) out.push_back(std::move(*e));
    pos = comma + 1;
  }
  return out;
}

}  // namespace ulvane
