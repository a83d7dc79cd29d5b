// The pure readers of decisions.md, inbox.md and log/summary.md.
#include <gtest/gtest.h>

#include "core/formats/decisions.hpp"
#include "core/formats/inbox.hpp"
#include "core/formats/roll_summary.hpp"

namespace ulvane {
namespace {

TEST(Decisions, EntriesNumbersAndBodies) {
  // The text mixes CRLF and LF, and the bodies must come back with LF alone. 99999999999 doesn't
  // fit 32 bits, so that entry stays with number 0, and the "####" line belongs to its body.
  const std::string text =
      "# Decisions: Site\r\nAppend-only.\r\n\r\n### D-001 · 2026-01-02 · Use SQLite\r\nDecision: yes\r\n"
      "### D-x · hand made\n### D-99999999999 · too big\nbody\n#### D-7 not an entry\n";
  const std::vector<DecisionEntry> got = parse_decisions(text);
  // Stops the test here on a wrong count, since the lines below index into the result.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (DecisionEntry{"### D-001 · 2026-01-02 · Use SQLite", 1, "Decision: yes\n"}));
  EXPECT_EQ(got[1], (DecisionEntry{"### D-x · hand made", 0, ""}));
  EXPECT_EQ(got[2], (DecisionEntry{"### D-99999999999 · too big", 0, "body\n#### D-7 not an entry\n"}));
  EXPECT_TRUE(parse_decisions("# Decisions\nno entries\n").empty());
}

TEST(Inbox, CountsDashLinesOfItemsOnly) {
  struct Case {
    const char* text;
    std::size_t count;
  };
  // An item starts with a dash and a blank in the first column, below "## Items" and before the
  // next heading. In the second row "- a" and the bare "- " count, while "-b", "-" and the
  // indented "- c" don't.
  const std::vector<Case> cases = {
      {"# Inbox\nNotes waiting to be filed.\n\n## Items\n", 0},
      {"# Inbox\n- not an item\n## Items\r\n- a\r\n-b\n- \n-\n  - c\n## Later\n- d\n", 2},
      {"# Inbox\n- only outside\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(inbox_count(c.text), c.count) << c.text;
}

TEST(RollSummary, HeadingsDateLinesAndSummaries) {
  struct Case {
    const char* heading;
    const char* body;
    std::optional<RollEntry> want;
  };
  // The heading needs a title, a count and an id. A leading plus is accepted, so "+3" gives 3, but
  // a minus, a missing number or one too large for 64 bits makes the whole entry nullopt. The
  // "From" line is optional: without it both dates are empty, and with a single date that date is
  // also the end. Blank lines inside the summary stay, those after it go.
  const std::vector<Case> cases = {
      {"## Log, Jan 2025 · 12 entries · R-0f3a9c2b1d",
       "From 2025-01-03 to 2025-01-29. Summary by builder-bot, approved in Ulvane.\nline one\n\nline two\n\n",
       RollEntry{"R-0f3a9c2b1d", "Log, Jan 2025", "2025-01-03", "2025-01-29",
                 "Summary by builder-bot, approved in Ulvane", "line one\n\nline two", 12}},
      {"## L · 1 entry · R-1", "From 2025-01-03 to 2025-01-29.\r\ns\r\n",
       RollEntry{"R-1", "L", "2025-01-03", "2025-01-29", "", "s", 1}},
      {"## L · +3 entries · R-2", "From 2025-01-03", RollEntry{"R-2", "L", "2025-01-03", "2025-01-03", "", "", 3}},
      {"## L · 3 entries entries · R-3", "", RollEntry{"R-3", "L", "", "", "", "", 3}},
      {"## L · 3 items · R-4", "", std::nullopt},
      {"## L · -1 entries · R-5", "", std::nullopt},
      {"## L · + entries · R-6", "", std::nullopt},
      {"## L · 3 entries", "", std::nullopt},
      {"## L · 3 entries · R · x", "", std::nullopt},
      {"## L · 99999999999999999999 entries · R", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Going through parse_sections hands the reader a section in the same form as one from a real
    // file.
    const SectionDoc doc = parse_sections(std::string(c.heading) + "\n" + c.body);
    ASSERT_EQ(doc.sections.size(), 1u) << c.heading;
    EXPECT_EQ(parse_roll_entry(doc.sections[0]), c.want) << c.heading;
  }
}

// Builds a summary file with five rollups, oldest first, after a handwritten section that has no
// count or id. Each summary spans two lines, the second indented, so that joining them into one
// line can be checked.
std::string five_rollups() {
  std::string text =
      "# Earlier, in short\nOlder log lines and inbox notes, rolled up by Ulvane.\n\n## Notes by hand\nfree text\n";
  for (int i = 1; i <= 5; ++i) {
    text += "\n## Log, month " + std::to_string(i) + " · " + std::to_string(i) + " entries · R-" +
            std::to_string(i) + "\nFrom 2025-0" + std::to_string(i) + "-01 to 2025-0" + std::to_string(i) +
            "-28. Trimmed and merged by Ulvane (no AI).\nsummary\n  of " + std::to_string(i) + "\n";
  }
  return text;
}

TEST(RollSummary, RecentLinesKeepTheNewestInFileOrder) {
  // The file has six "##" sections; the handwritten one is skipped without an error.
  EXPECT_EQ(parse_summary_file(five_rollups()).size(), 5u);
  // The limit counts from the end of the file, so months 4 and 5 remain, still in ascending order.
  EXPECT_EQ(rollup_lines(five_rollups(), 2),
            (std::vector<std::string>{"- 2025-04-01 to 2025-04-28 · rolled up · 4 entries · summary of 4",
                                      "- 2025-05-01 to 2025-05-28 · rolled up · 5 entries · summary of 5"}));
  EXPECT_EQ(rollup_lines(five_rollups(), 9).size(), 5u);
  EXPECT_TRUE(rollup_lines("", 2).empty());
  const std::string long_one = "## L · 2 entries · R\nFrom a to b. S.\n" + std::string(170, 'x') + "\n";
  // The summary is cut to 160 characters: 159 from the text and the ellipsis, which takes three
  // bytes in UTF-8.
  EXPECT_EQ(rollup_lines(long_one, 1),
            (std::vector<std::string>{"- a to b · rolled up · 2 entries · " + std::string(159, 'x') + "\xE2\x80\xA6"}));
}

}  // namespace
}  // namespace ulvane
