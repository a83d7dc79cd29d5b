#include "core/formats/roll_summary.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

void strip_suffixes(std::string_view& s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
}

void strip_prefixes(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// An unsigned 64-bit decimal with at most one leading "+"; anything else is none.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::optional<RollEntry> parse_roll_entry(const Section& section) {
  std::vector<std::string_view> pieces;
  std::string_view title = section.title;
  while (true) {
    const std::size_t at = title.find(kDot);
    pieces.push_back(title.substr(0, at));
    if (at == std::string_view::npos) break;
    title.remove_prefix(at + kDot.size());
  }
  if (pieces.size() != 3) return std::nullopt;
  std::string_view count_text = pieces[1];
  strip_suffixes(count_text, " entries");
  strip_suffixes(count_text, " entry");
  const std::optional<std::uint64_t> count = parse_count(count_text);
  if (!count) return std::nullopt;

  RollEntry entry;
  entry.label = std::string(pieces[0]);
  entry.roll_id = std::string(pieces[2]);
  entry.count = *count;

  LineReader reader(section.body);
  std::string_view date_line;
  reader.next(date_line);
  std::string_view range = date_line;
  std::string_view source;
  if (const std::size_t at = date_line.find(". "); at != std::string_view::npos) {
    range = date_line.substr(0, at);
    source = date_line.substr(at + 2);
  }
  strip_prefixes(range, "From ");
  std::string_view from = range;
  std::string_view to = range;
  if (const std::size_t at = range.find(" to "); at != std::string_view::npos) {
    from = range.substr(0, at);
    to = range.substr(at + 4);
  }
  strip_suffixes(to, ".");
  strip_suffixes(source, ".");
  entry.from = std::string(from);
  entry.to = std::string(to);
  entry.source = std::string(source);

  std::string summary;
  bool first = true;
  for (std::string_view line; reader.next(line);) {
    if (!first) summary.push_back('\n');
    summary.append(line);
    first = false;
  }
  entry.summary = std::string(trim_white_space(summary));
  return entry;
}

std::vector<RollEntry> parse_summary_file(std::string_view text) {
  std::vector<RollEntry> out;
  for (const Section& s : parse_sections(text).sections) {
    if (std::optional<RollEntry> e = parse_roll_entry(s)) out.push_back(std::move(*e));
  }
  return out;
}

std::vector<std::string> rollup_lines(std::string_view summary_text, std::size_t n) {
  const std::vector<RollEntry> entries = parse_summary_file(summary_text);
  std::vector<std::string> out;
  const std::size_t skip = entries.size() > n ? entries.size() - n : 0;
  for (std::size_t i = skip; i < entries.size(); ++i) {
    const RollEntry& e = entries[i];
    out.push_back(fmt::format("- {} to {} \xC2\xB7 rolled up \xC2\xB7 {} entries \xC2\xB7 {}", e.from, e.to, e.count,
                              clip_chars(one_line(e.summary), 160)));
  }
  return out;
}

}  // namespace ulvane
