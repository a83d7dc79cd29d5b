/*
 * Writes and reads the decision log as plain text, with no file access of its own. New entries are
 * built by decision_entry_text. Reading and linking both walk the text line by line and treat the
 * same heading prefix as the start of an entry, so that prefix and the headings written here must
 * stay in step.
 */
#include "core/formats/decisions.hpp"

#include <fmt/format.h>

#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {

constexpr std::string_view kEntryStart = "### D-";

std::uint32_t heading_number(std::string_view heading) {
  std::string_view rest = heading.substr(kEntryStart.size());
  std::uint64_t n = 0;
  std::size_t digits = 0;
  // The sum is 64 bits wide and checked after each digit, so it can't wrap before the test: "###
  // D-4294967296" gives 0, and "### D-12a" stops at the letter with 12.
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return 0;
    ++digits;
  }
  return digits == 0 ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

std::string new_decisions_text(std::string_view idrel_title) {
  return fmt::format("# Decisions: {}\nAppend-only. Superseded entries get a link, never a rewrite.\n", idrel_title);
}

std::vector<DecisionEntry> parse_decisions(std::string_view text) {
  std::vector<DecisionEntry> entries;
  LineReader lines(text);
  for (std::string_view line; lines.next(line);) {
    if (line.starts_with(kEntryStart)) {
      // The blank line that opens a written entry comes before its heading, so here it ends up in
      // the body of the entry above.
      entries.push_back(DecisionEntry{std::string(line), heading_number(line), {}});
    } else if (!entries.empty()) {
      entries.back().body.append(line).push_back('\n');
    }
  }
  return entries;
}

// with_supersede_link searches for this padded form, so another width would no longer match
// headings already in a log.
std::string decision_id_text(std::uint32_t number) { return fmt::format("D-{:03}", number); }

Result<std::uint32_t> parse_decision_id(std::string_view text) {
  if (auto n = parse_id_number(text, 'D')) return *n;
  return fail(CoreError::invalid(fmt::format("'{}' is not a decision id like D-005.", text)));
}

std::string decision_heading_title(std::string_view title) { return task_field_text(title); }

std::string decision_entry_text(std::string_view id, std::string_view date, std::string_view title,
                                std::string_view decision, std::string_view why, std::string_view by,
                                std::optional<std::uint32_t> supersedes) {
  std::string out = fmt::format("\n### {} \xC2\xB7 {} \xC2\xB7 {}\nDecision: {}\n", id, date, title, decision);
  if (!trim_white_space(why).empty()) out += fmt::format("Why: {}\n", why);
  out += fmt::format("By: {}\n", by);
  if (supersedes) out += fmt::format("Supersedes: {}\n", decision_id_text(*supersedes));
  return out;
}

std::string with_supersede_link(std::string_view text, std::uint32_t replaced, std::string_view new_id) {
  const std::string heading = "### " + decision_id_text(replaced);
  const std::string link = fmt::format("Superseded by: {}\n", new_id);
  std::string out;
  out.reserve(text.size() + link.size() + 1);
  bool in_replaced = false, linked = false;
  LineReader lines(text);
  for (std::string_view line; lines.next(line);) {
    if (line.starts_with(kEntryStart)) {
      // An entry's end shows only when the next heading arrives, so the link goes in before
      // in_replaced is set for that new heading. `linked` keeps a second entry with the same
      // number from getting one too.
      if (in_replaced && !linked) {
        out += link;
        linked = true;
      }
      // The blank after the id keeps "### D-100" from matching "### D-1000". Equality is tested
      // first, so the index stays inside the line.
      in_replaced = line == heading || (line.starts_with(heading) && line[heading.size()] == ' ');
    }
    out.append(line).push_back('\n');
  }
  // The last entry has no heading after it to trigger the link.
  if (in_replaced && !linked) out += link;
  return out;
}

}  // namespace ulvane
