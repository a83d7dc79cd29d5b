/*
 * Reduces loosely written scopes and list entries to forms that can be compared, with ASCII tests
 * that do not depend on the locale.
 */
#include "bridge/token_scope.hpp"

#include "core/base/text.hpp"

namespace ulvane {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only ASCII letters (lower-cased) and digits are kept; letters outside ASCII go too.
std::string reduce_scope(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_ascii_alnum(c)) continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

Result<std::string> parse_scope(std::string_view text) {
  // Blanks, case and punctuation fall away: "Read / Write!" becomes "readwrite", while "rw"
  // matches neither form and is invalid.
  const std::string reduced = reduce_scope(text);
  if (reduced == "readonly") return std::string("read-only");
  if (reduced == "readwrite") return std::string("read-write");
  return fail(CoreError::invalid("scope must be read-only or read-write."));
}

bool scope_is_read_write(std::string_view text) { return reduce_scope(text) == "readwrite"; }

std::optional<std::string> idrel_slug_key(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed == "*") return std::nullopt;
  for (char c : trimmed) {
    // One ASCII letter or digit is enough, and then the whole trimmed text is slugged, not just
    // that part.
    if (is_ascii_alnum(c)) return slugify(trimmed);
  }
  return std::nullopt;
}

}  // namespace ulvane
