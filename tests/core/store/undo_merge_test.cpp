/*
 * Checks undoing one write to a text that later writes may have changed again. merge_undo gets the
 * text before and after that write plus the current text, and gives the current text with only
 * that write taken back, or nullopt when it refuses. line_hunks is tested by itself: it describes
 * how one list of lines becomes another as replaced ranges.
 */
#include "core/store/undo_merge.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(MergeUndo, RevertsThroughLaterChangesOrRefuses) {
  const std::string base = "# Log\n## Notes\n- one\n";
  struct Case {
    const char* name;
    std::string before, after, current;
    // nullopt means a refusal and differs from an empty text: undoing the creation of a file
    // succeeds with "".
    std::optional<std::string> want;
  } cases[] = {
      {"nothing changed since", base, base + "- two\n", base + "- two\n", base},
      {"later list item right after the undone one", base, base + "- two\n", base + "- two\n- three\n",
       base + "- three\n"},
      {"later plain sentence right after it", base, base + "- two\n", base + "- two\nthree\n", std::nullopt},
      {"later write already reverted it by hand", base, base + "- two\n", base, base},
      {"later edit inside the changed range", "a\nb\nc\n", "a\nB\nc\n", "a\nBB\nc\n", std::nullopt},
      {"later change elsewhere", "a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\n", "a\nB\nc\nd\nE\n", "a\nb\nc\nd\nE\n"},
      {"write deleted a line, later edit far away", "a\nb\nc\nd\n", "a\nc\nd\n", "a\nc\nD\n", "a\nb\nc\nD\n"},
      {"undo next to a later deletion, plain text between", "a\nb\nc\nd\ne\n", "a\nb\nd\ne\n", "a\nd\ne\n", std::nullopt},
      {"created file undone to empty", "", "- x\n", "- x\n", ""},
      {"insertion strictly inside a later replaced range", "a\nb\nc\n", "a\nb\nX\nc\n", "a\nZ\nc\n",
       std::nullopt},
      {"heading at the meeting point", "## A\nx\n", "## A\nx\ny\n", "## A\nx\ny\n## B\n", "## A\nx\n## B\n"},
      {"line without final line end", "a\nb", "a\nb\nc", "a\nb\nc\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_undo(c.before, c.after, c.current), c.want) << c.name;
}

TEST(LineHunks, RunsWithStartEndAndNewLines) {
  const std::vector<std::string_view> base = {"a\n", "b\n", "c\n"};
  const std::vector<std::string_view> other = {"x\n", "a\n", "c\n", "d\n"};
  // start and end form a half-open range of base lines, so an insertion has both equal: x goes in
  // at 0 to 0, b leaves as 1 to 2, and d lands at 3, the size of base.
  auto hunks = line_hunks(base, other);
  ASSERT_EQ(hunks.size(), 3u);
  EXPECT_EQ(hunks[0].start, 0u);  // insertion of x before a
  EXPECT_EQ(hunks[0].end, 0u);
  EXPECT_EQ(hunks[0].new_lines, std::vector<std::string_view>{"x\n"});
  EXPECT_EQ(hunks[1].start, 1u);  // b deleted
  EXPECT_EQ(hunks[1].end, 2u);
  EXPECT_TRUE(hunks[1].new_lines.empty());
  EXPECT_EQ(hunks[2].start, 3u);  // d appended
  EXPECT_EQ(hunks[2].end, 3u);
}

}  // namespace
}  // namespace ulvane
