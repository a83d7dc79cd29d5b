/*
 * Decodes UTF-8 by hand, one character at a time, and builds trimming, joining and clipping on
 * that single decoder. The trimmed result is a view into the caller's bytes and lives only as long
 * as they do; the other two return fresh strings. Malformed input never fails: a byte that starts
 * no complete sequence counts as one character and is kept as it stands.
 */
#include "mcpserver/mcp_text.hpp"

#include <vector>

namespace ulvane {

namespace {

// One decoded character: its code point (U+FFFD for a stray byte) and its length in bytes.
struct Char {
  char32_t cp;
  size_t len;
};

Char decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload bits: for len 3 it is 0x3F >> 2 = 0x0F, so E2 80 A6
  // gives 2, then 0x80, then 0x2026.
  char32_t cp = b0 & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// The Unicode White_Space property; the list is fixed by the standard.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const Char c = decode_at(s, i);
    if (is_white_space(c.cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::string_view mcp_trim(std::string_view s) {
  const std::vector<std::string_view> w = words(s);
  if (w.empty()) return {};
  const char* begin = w.front().data();
  const char* end = w.back().data() + w.back().size();
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

std::string mcp_one_line(std::string_view s) {
  std::string out;
  for (std::string_view w : words(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

std::string mcp_clip_chars(std::string_view s, size_t n) {
  size_t count = 0, i = 0, cut = 0;
  while (i < s.size()) {
    // cut is where character number n starts: with n = 3 and five characters, two are kept before
    // the ellipsis.
    if (count == n - 1) cut = i;
    i += decode_at(s, i).len;
    ++count;
  }
  if (count <= n) return std::string(s);
  return std::string(s.substr(0, cut)) + "\u2026";
}

}  // namespace ulvane
