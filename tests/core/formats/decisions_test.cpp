/*
 * Checks how a decisions file is split into entries and how decision ids are read and written.
 * Entries are compared whole, so heading, number and body all count. The text made for a new file
 * goes back through the parser, which must find no entries in it.
 */
#include "core/formats/decisions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(Decisions, ParseKeepsEntriesInFileOrder) {
  const std::string text =
      "# Decisions: Site\r\nAppend-only.\r\n\r\n### D-001 \xC2\xB7 2026-12-14 \xC2\xB7 A\r\nDecision: a\r\n\r\n"
      "Superseded by: D-4294967296\r\n### D-5 \xC2\xB7 x\n### D-4294967296 big\n### D-x\n#### D-9 not an entry\n"
      "### d-7 not one either";
  const std::vector<DecisionEntry> got = parse_decisions(text);
  // Each "### D-" heading opens an entry, even without a usable number: "D-x" and 4294967296, one
  // past the 32-bit maximum, both get 0.
  const std::vector<DecisionEntry> want = {
      {"### D-001 \xC2\xB7 2026-12-14 \xC2\xB7 A", 1, "Decision: a\n\nSuperseded by: D-4294967296\n"},
      {"### D-5 \xC2\xB7 x", 5, ""},
      {"### D-4294967296 big", 0, ""},
      {"### D-x", 0, "#### D-9 not an entry\n### d-7 not one either\n"},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(parse_decisions(new_decisions_text("Site")).empty());
  EXPECT_EQ(new_decisions_text("Site"), "# Decisions: Site\nAppend-only. Superseded entries get a link, never a rewrite.\n");
}

TEST(Decisions, IdsAreReadAndWrittenWithThreeDigitsAtLeast) {
  EXPECT_EQ(decision_id_text(5), "D-005");
  EXPECT_EQ(decision_id_text(1000), "D-1000");
  for (std::string_view text : {"D-005", "d-5", " 5 ", "+5", "D-+005"}) EXPECT_EQ(parse_decision_id(text).value_or(0), 5u) << text;
  for (std::string_view text : {"two", "", "D-", "D--5", "-5", "5x", "D 5", "T-5", "4294967296", "++5"}) {
    auto r = parse_decision_id(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid);
    EXPECT_EQ(r.error().message, fmt::format("'{}' is not a decision id like D-005.", text));
  }
  // The largest 32-bit number is still an id, one below the refused 4294967296.
  EXPECT_EQ(parse_decision_id("4294967295").value_or(0), 4294967295u);
}

}  // namespace
}  // namespace ulvane
