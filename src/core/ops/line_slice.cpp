/*
 * Reads a range such as "3-9" into two numbers and cuts those lines out of a text. The parser
 * checks only the form of the numbers, not their order or size. The slicer clamps them to the
 * lines that exist and answers a range that holds none with a label, not an error.
 */
#include "core/ops/line_slice.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace ulvane {

namespace {

std::string_view trim_blank(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool read_u64(std::string_view s, std::uint64_t& out) {
  s = trim_blank(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication so that v * 10 + d can't wrap: for d = 5 the largest v let
    // through is 1844674407370955161, which gives exactly UINT64_MAX.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

Result<std::pair<std::uint64_t, std::uint64_t>> parse_line_range(std::string_view text) {
  // Without a dash both halves are the whole text, so "3" reads as 3 to 3. Only the first dash
  // splits: "1-2-3" leaves "2-3" for the second half, which read_u64 refuses.
  const size_t dash = text.find('-');
  std::string_view a = dash == std::string_view::npos ? text : text.substr(0, dash);
  std::string_view b = dash == std::string_view::npos ? text : text.substr(dash + 1);
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  if (!read_u64(a, from) || !read_u64(b, to)) return fail(CoreError::invalid("lines must look like '1-40'."));
  return std::pair{from, to};
}

LineSlice slice_lines(std::string_view text, std::uint64_t from, std::uint64_t to) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A closing line feed opens no further line: "a\nb\n" gives two, because pos then equals the
    // size.
    pos = end + 1;
  }
  LineSlice s;
  s.total = lines.size();
  // A from of 0 counts as 1. "5-2", or any range on an empty text, ends with first > last and
  // keeps from and to at 0.
  const std::uint64_t first = std::max<std::uint64_t>(from, 1);
  const std::uint64_t last = std::min<std::uint64_t>(to, s.total);
  if (first > last) {
    s.label = fmt::format("No lines in {}-{}; the text has {} lines", from, to, s.total);
    return s;
  }
  for (std::uint64_t i = first; i <= last; ++i) {
    if (i > first) s.text.push_back('\n');
    s.text.append(lines[i - 1]);
  }
  s.label = fmt::format("Lines {}-{} of {}", first, last, s.total);
  s.from = first;
  s.to = last;
  s.partial = !(first == 1 && last == s.total);
  return s;
}

}  // namespace ulvane
