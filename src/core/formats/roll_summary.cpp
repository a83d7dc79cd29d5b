/*
 * Turns roll-ups into summary text and back. Writing goes through append_roll_sections, which
 * cleans each summary and names its source. Reading goes through parse_summary_file, which tries
 * parse_roll_entry on each section and keeps those that fit; rollup_lines shows the tail of that
 * list. Both directions depend on the same heading and "From ... to ..." line, so a change to the
 * written form needs the matching change in the parser.
 */
#include "core/formats/roll_summary.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"
#include "core/formats/list_builders.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

// The suffix must not be empty: each text ends with the empty one, so the loop would not end.
void strip_suffixes(std::string_view& s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
}

void strip_prefixes(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

// An unsigned 64-bit decimal with at most one leading "+"; anything else is none.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  // A lone "+" becomes empty and "++5" still holds a sign, so both give none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because the product could wrap. With n = 1844674407370955161 the
    // digit 5 still fits and gives UINT64_MAX, while 6 gives none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::optional<RollEntry> parse_roll_entry(const Section& section) {
  std::vector<std::string_view> pieces;
  std::string_view title = section.title;
  // Cuts the title at each separator: "June · 12 entries · r1" gives "June", "12 entries" and
  // "r1". Without a separator the whole rest is the last piece.
  while (true) {
    const std::size_t at = title.find(kDot);
    pieces.push_back(title.substr(0, at));
    if (at == std::string_view::npos) break;
    title.remove_prefix(at + kDot.size());
  }
  // A label that holds the separator itself makes four pieces, so its section does not count as a
  // roll-up.
  if (pieces.size() != 3) return std::nullopt;
  std::string_view count_text = pieces[1];
  // Either word is accepted whatever the number, and so is a bare "12".
  strip_suffixes(count_text, " entries");
  strip_suffixes(count_text, " entry");
  const std::optional<std::uint64_t> count = parse_count(count_text);
  if (!count) return std::nullopt;

  RollEntry entry;
  entry.label = std::string(pieces[0]);
  entry.roll_id = std::string(pieces[2]);
  entry.count = *count;

  // The same reader serves the date line and then the summary, so the loop below starts at the
  // second line.
  LineReader reader(section.body);
  std::string_view date_line;
  reader.next(date_line);
  std::string_view range = date_line;
  std::string_view source;
  // "From A to B. C." splits into the range "From A to B" and the source "C.". Only the first ". "
  // counts, so later ones stay in the source.
  if (const std::size_t at = date_line.find(". "); at != std::string_view::npos) {
    range = date_line.substr(0, at);
    source = date_line.substr(at + 2);
  }
  strip_prefixes(range, "From ");
  std::string_view from = range;
  std::string_view to = range;
  // Without " to " both ends take the whole range, as for a single date.
  if (const std::size_t at = range.find(" to "); at != std::string_view::npos) {
    from = range.substr(0, at);
    to = range.substr(at + 4);
  }
  // Needed when no source follows: "From A to B." has no ". " to split at, so the full stop is
  // still on B.
  strip_suffixes(to, ".");
  strip_suffixes(source, ".");
  entry.from = std::string(from);
  entry.to = std::string(to);
  entry.source = std::string(source);

  std::string summary;
  bool first = true;
  // The flag, not an empty summary, decides about the line end, so blank lines are carried over
  // one for one. The trim afterwards removes the outer ones, such as the blank line written before
  // the next heading.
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

// The label carries no full stop; append_roll_sections adds it and parse_roll_entry takes it off
// again.
std::string source_label(const RollSource& source) {
  switch (source.kind) {
    case RollSource::Kind::bot: return fmt::format("Summary by {}, approved in Ulvane", one_line(source.bot));
    case RollSource::Kind::fallback: return "Trimmed and merged by Ulvane (no AI)";
    case RollSource::Kind::automatic: return "Auto-compressed by Ulvane (trimmed and merged, no AI)";
  }
  return {};
}

std::string append_roll_sections(std::optional<std::string_view> existing, const std::vector<RollSection>& sections,
                                 std::string_view roll_id) {
  // Only a missing file gets the header. An existing but empty text stays without one.
  std::string out = existing ? std::string(*existing) : std::string(kSummaryHeader);
  if (!out.ends_with('\n')) out.push_back('\n');
  for (const RollSection& s : sections) {
    // The leading "\n" makes the blank line, which works because the text before it already ends
    // in a line end. A count of 0 reads "0 entries". Label and roll id are written as they are,
    // and the parser wants exactly three pieces.
    out += fmt::format("\n## {}{}{} {}{}{}\n", s.label, kDot, s.count, s.count == 1 ? "entry" : "entries", kDot,
                       roll_id);
    out += fmt::format("From {} to {}. {}.\n", s.from, s.to, source_label(s.source));
    out += clean_summary_text(trim_white_space(s.summary));
    out += '\n';
  }
  return out;
}

std::string clean_summary_text(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string& line : compress_item_refs(text)) {
    if (!first) out.push_back('\n');
    first = false;
    // A blank line gives npos and must skip the compare, which throws for a position past the end.
    // For two spaces and "~~~", lead is 2 and the backslash goes in at index 2. A second run finds
    // the backslash first and adds no other.
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && (line.compare(lead, 3, "```") == 0 || line.compare(lead, 3, "~~~") == 0)) {
      out.append(line, 0, lead);
      out.push_back('\\');
      out.append(line, lead);
    } else {
      out += line;
    }
  }
  return out;
}

std::vector<std::string> rollup_lines(std::string_view summary_text, std::size_t n) {
  const std::vector<RollEntry> entries = parse_summary_file(summary_text);
  std::vector<std::string> out;
  // With 5 entries and n = 2 this is 3, so entries 3 and 4 are shown. The test keeps the unsigned
  // subtraction from wrapping when n is larger than the list.
  const std::size_t skip = entries.size() > n ? entries.size() - n : 0;
  for (std::size_t i = skip; i < entries.size(); ++i) {
    const RollEntry& e = entries[i];
    out.push_back(fmt::format("- {} to {} \xC2\xB7 rolled up \xC2\xB7 {} entries \xC2\xB7 {}", e.from, e.to, e.count,
                              clip_chars(one_line(e.summary), 160)));
  }
  return out;
}

}  // namespace ulvane
