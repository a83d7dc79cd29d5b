/*
 * Checks how inbox lines are classified, collected, counted, written and removed. One line is
 * first taken apart on its own, then whole files are read, where the "## Items" section decides
 * which lines matter. Reading must give the same items for LF and CRLF files, because an item's id
 * is a hash of its line.
 */
#include "core/formats/inbox.hpp"

#include <gtest/gtest.h>

#include "core/base/text.hpp"

namespace ulvane {
namespace {

TEST(Inbox, ClassifiesItemLines) {
  struct Case {
    std::string_view line, date, bot, kind, text;
  };
  // Date and bot are filled when two separators are found; otherwise the whole text is a note, as
  // with "only · two parts". After the proposed-rule label an inner "rule:" is removed in either
  // case, whereas "Question:" must match exactly.
  const Case cases[] = {
      {"- 2026-11-18 10:05 \xC2\xB7 claude-code \xC2\xB7 Proposed rule (needs your OK): rule: Never push to main",
       "2026-11-18 10:05", "claude-code", "rule", "Never push to main"},
      {"- 2026-11-18 10:05 \xC2\xB7 claude-code \xC2\xB7 Proposed rule (needs your OK):RULE:x", "2026-11-18 10:05",
       "claude-code", "rule", "x"},
      {"- 2026-11-18 10:05 \xC2\xB7 claude-desktop \xC2\xB7 Question: Which port?", "2026-11-18 10:05",
       "claude-desktop", "question", "Which port?"},
      {"- a loose line", "", "", "note", "a loose line"},
      // The label without its colon is no label.
      {"- d \xC2\xB7 b \xC2\xB7 Proposed rule (needs your OK) always test", "d", "b", "note",
       "Proposed rule (needs your OK) always test"},
      {"- d \xC2\xB7 b \xC2\xB7 question: lower case", "d", "b", "note", "question: lower case"},
      // Repeated marks are cut; the text keeps the separators after the second.
      {"- - d \xC2\xB7 b \xC2\xB7 one \xC2\xB7 two ", "d", "b", "note", "one \xC2\xB7 two"},
      {"- only \xC2\xB7 two parts", "", "", "note", "only \xC2\xB7 two parts"},
      {"- ", "", "", "note", ""},
  };
  for (const Case& c : cases) {
    auto e = classify_inbox_item(c.line);
    ASSERT_TRUE(e) << c.line;
    // The id is the first 12 hex digits of the hash over the full line, dash included, so
    // byte-equal lines share an id.
    EXPECT_EQ(*e, (InboxEntry{sha256_hex(c.line).substr(0, 12), std::string(c.date), std::string(c.bot),
                              std::string(c.text), std::string(c.line), std::string(c.kind)}))
        << c.line;
  }
  for (std::string_view line : {"-", "-x", "", "* item", " - indented"}) EXPECT_FALSE(classify_inbox_item(line)) << line;
}

TEST(Inbox, ItemsAreTheLinesOfTheItemsSection) {
  const std::string lf = "# Inbox\n- not an item\n## Items\n- a\n\nprose\n- b \xC2\xB7 c \xC2\xB7 d\n## Later\n- e\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const auto items = inbox_items(lf);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].line, "- a");
  EXPECT_EQ(items[1].text, "d");
  // This holds only if the carriage return is left out of the stored line and of the hash.
  EXPECT_EQ(inbox_items(crlf), items);
  EXPECT_EQ(inbox_count(lf), 2u);
  EXPECT_EQ(inbox_count(crlf), 2u);
  EXPECT_EQ(inbox_count("# Inbox\n- a\n"), 0u);
  EXPECT_TRUE(inbox_items("# Inbox\n- a\n").empty());
  // Fixes the template's length in bytes, so an edit that changes its length must also change this
  // number.
  EXPECT_EQ(kInboxTemplate.size(), 45u);
  EXPECT_EQ(inbox_count(kInboxTemplate), 0u);
}

TEST(Inbox, ItemLinesAndRemovingPickedLines) {
  EXPECT_EQ(inbox_item_line("2026-12-14 09:05", "cursor", "", "hi"), "- 2026-12-14 09:05 \xC2\xB7 cursor \xC2\xB7 hi");
  EXPECT_EQ(inbox_item_line("w", "b", kProposedRuleLabel, "Always x"),
            "- w \xC2\xB7 b \xC2\xB7 Proposed rule (needs your OK): Always x");
  // Byte-equal lines go, whatever their line end; a line that differs by a blank stays.
  EXPECT_EQ(items_body_without("- a\r\n\r\n- b\n- a\n- a \nkeep\n", {"- a", "- c"}), "\n- b\n- a \nkeep");
}

}  // namespace
}  // namespace ulvane
