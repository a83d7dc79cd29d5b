// inbox.md, the notes of an Idrel waiting to be filed, as pure text functions. Items are the lines
// of its "## Items" section that begin with "- ":
//
//   - 2026-12-14 09:05 · claude-code · <text>
//   - 2026-12-14 09:05 · claude-code · Proposed rule (needs your OK): <text>
//
// Every other line (headings, prose, blank lines) is kept as it is and is never an item. An item's id
// is the first 12 hex digits of the SHA-256 of its line as stored, without the line end, so editing a
// line changes its id and a CR LF file gives the same ids as an LF one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

// The text of a new inbox.md (45 bytes).
inline constexpr std::string_view kInboxTemplate = "# Inbox\nNotes waiting to be filed.\n\n## Items\n";
inline constexpr std::string_view kInboxItemsSection = "Items";
// The label of a rule a bot proposed; only the user's review turns it into a rule.
inline constexpr std::string_view kProposedRuleLabel = "Proposed rule (needs your OK)";
// The label of an open question.
inline constexpr std::string_view kQuestionLabel = "Question";

struct InboxEntry {
  std::string id;    // 12 lower-case hex digits
  std::string date;  // first " · " part, empty when the line has fewer than three parts
  std::string bot;   // second part, likewise
  std::string text;  // the item's text, its label cut for rules and questions
  std::string line;  // the raw line
  std::string kind;  // "rule", "question" or "note"
  bool operator==(const InboxEntry&) const = default;
};

// Whether a line is an item line: at least 2 bytes, starting "- ".
bool is_inbox_item_line(std::string_view line);

// "- <when> · <bot> · <text>", or "- <when> · <bot> · <label>: <text>" with a label.
std::string inbox_item_line(std::string_view when, std::string_view bot, std::string_view label,
                            std::string_view text);

// The text an item line files: what follows its second " · " (it may hold more of them), or, for a
// line with fewer parts, the line with its leading "- " cut. Labels stay.
std::string_view inbox_item_text(std::string_view line);

// The id of an item line.
std::string inbox_item_id(std::string_view line);

// The entry of one line, none for a line that is not an item.
std::optional<InboxEntry> classify_inbox_item(std::string_view line);

// The entries of the "Items" section in file order; empty when there is no such section.
std::vector<InboxEntry> inbox_items(std::string_view text);

// The number of items of the "Items" section; 0 when there is no such section.
std::size_t inbox_count(std::string_view text);

// The "Items" body (line ends "\n" or "\r\n") without the lines byte-equal to one of `lines`, the
// other lines joined by "\n".
std::string items_body_without(std::string_view items_body, const std::vector<std::string>& lines);

}  // namespace ulvane
