/*
 * Writes, reads and removes the item lines of an inbox text, with no state kept between calls. The
 * functions that take a whole text first cut out the "Items" body, then walk it with LineReader
 * and put each line to the same item test, so the count and the list agree. Only the list goes on
 * to split, hash and classify the line. Removal takes the body itself and compares raw lines, so
 * an entry's `line` is what matches there, not its `text`.
 */
#include "core/formats/inbox.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/ascii_case.hpp"
#include "core/base/markdown.hpp"
#include "core/base/text.hpp"
#include "core/formats/line_reader.hpp"

namespace ulvane {

namespace {

// The escaped bytes are the UTF-8 form of the middle dot, so with its two spaces the separator is
// 4 bytes long.
constexpr std::string_view kSeparator = " \xC2\xB7 ";


// The " · " parts of an item line: date, bot and the text, which may hold more separators. With
// fewer than two separators the date and bot are empty and the text is all of it.
struct ItemParts {
  std::string_view date, bot, text;
};

ItemParts split_item(std::string_view line) {
  const std::string_view rest = strip_list_marks(line);
  const std::size_t first = rest.find(kSeparator);
  if (first == std::string_view::npos) return {{}, {}, rest};
  const std::size_t second = rest.find(kSeparator, first + kSeparator.size());
  if (second == std::string_view::npos) return {{}, {}, rest};
  // With "2026-12-14 09:05 · bot · a · b" in `rest`, `first` is 16 and `second` is 23: the bot is
  // 23 - 16 - 4 = 3 bytes and the text starts at 27 as "a · b". The parts are views into `line`.
  return {rest.substr(0, first), rest.substr(first + kSeparator.size(), second - first - kSeparator.size()),
          rest.substr(second + kSeparator.size())};
}

// The text after "<label>:" when `t` starts with it, else none.
std::optional<std::string_view> after_label(std::string_view t, std::string_view label) {
  // The size test must come first, as it keeps the index of the colon in range. "Questions: x"
  // does not match the label "Question", because an "s" stands where the colon has to be.
  if (t.size() < label.size() + 1 || !t.starts_with(label) || t[label.size()] != ':') return std::nullopt;
  return trim_white_space(t.substr(label.size() + 1));
}

// The body of the "Items" section, none when there is none.
std::optional<std::string> items_body(std::string_view text) {
  const SectionDoc doc = parse_sections(text);
  const Section* items = get_section(doc, kInboxItemsSection);
  if (!items) return std::nullopt;
  // Returned as a string of its own, since `doc` ends with this call and the callers' line views
  // need a text that lives on.
  return items->body;
}

}  // namespace

bool is_inbox_item_line(std::string_view line) { return line.size() >= 2 && line.starts_with("- "); }

// Nothing is escaped: a separator inside `when` or `bot` would shift the split when the line is
// read back, while `text` may hold separators freely.
std::string inbox_item_line(std::string_view when, std::string_view bot, std::string_view label,
                            std::string_view text) {
  if (label.empty()) return fmt::format("- {}{}{}{}{}", when, kSeparator, bot, kSeparator, text);
  return fmt::format("- {}{}{}{}{}: {}", when, kSeparator, bot, kSeparator, label, text);
}

std::string_view inbox_item_text(std::string_view line) { return split_item(line).text; }

std::string inbox_item_id(std::string_view line) { return sha256_hex(line).substr(0, 12); }

std::optional<InboxEntry> classify_inbox_item(std::string_view line) {
  if (!is_inbox_item_line(line)) return std::nullopt;
  const ItemParts parts = split_item(line);
  InboxEntry e{inbox_item_id(line), std::string(parts.date), std::string(parts.bot), {}, std::string(line), "note"};
  if (auto rule = after_label(parts.text, kProposedRuleLabel)) {
    std::string_view text = *rule;
    // Cuts a second label the bot wrote itself: "Rule: Use tabs" becomes "Use tabs" in any letter
    // case. substr shortens its length to fit, so a text under 5 bytes just fails the comparison.
    if (ascii_lower(text.substr(0, 5)) == "rule:") text = trim_white_space(text.substr(5));
    e.kind = "rule";
    e.text = std::string(text);
  } else if (auto question = after_label(parts.text, kQuestionLabel)) {
    e.kind = "question";
    e.text = std::string(*question);
  } else {
    e.text = std::string(trim_white_space(parts.text));
  }
  return e;
}

std::vector<InboxEntry> inbox_items(std::string_view text) {
  std::vector<InboxEntry> out;
  const auto body = items_body(text);
  if (!body) return out;
  LineReader lines(*body);
  for (std::string_view line; lines.next(line);) {
    if (auto e = classify_inbox_item(line)) out.push_back(std::move(*e));
  }
  return out;
}

std::size_t inbox_count(std::string_view text) {
  const auto body = items_body(text);
  if (!body) return 0;
  std::size_t n = 0;
  LineReader lines(*body);
  for (std::string_view line; lines.next(line);) n += is_inbox_item_line(line) ? 1 : 0;
  return n;
}

std::string items_body_without(std::string_view items_body, const std::vector<std::string>& lines) {
  std::string out;
  bool first = true;
  LineReader reader(items_body);
  for (std::string_view line; reader.next(line);) {
    // One string in `lines` removes every line equal to it, so identical items, which also share
    // an id, go together.
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
    // A flag is needed rather than a test for an empty `out`: a blank first line leaves `out`
    // empty, yet the next line still needs its line break. The result has no final "\n" after the
    // last kept line.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

}  // namespace ulvane
