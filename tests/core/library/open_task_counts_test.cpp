/*
 * Counts the unticked tasks under Open, first over boards of different shape and then over one
 * file that is edited, replaced, removed and made again, where the figure kept by the same
 * OpenTaskCounts must give way each time.
 */
#include "core/library/open_task_counts.hpp"

#include <gtest/gtest.h>

#include "support/fs_temp_dir.hpp"
#include "support/same_stat_rewrite.hpp"

namespace ulvane {
namespace {

TEST(OpenTaskCounts, CountsTheUncheckedOpenTasks) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t open;
  };
  // A ticked task still under Open is not counted, so the first board gives 2. Without a Done
  // section the count is 0, even with an unticked task.
  const std::vector<Case> cases = {
      {"open and done", "## Open\n- [ ] T-001 One\n- [ ] T-002 Two\n- [x] T-003 Ticked\n## Done\n- [x] T-004 Four\n", 2},
      {"empty board", "## Open\n## Done\n", 0},
      {"no Done section", "## Open\n- [ ] T-001 One\n", 0},
      {"not UTF-8", "## Open\n- [ ] T-001 \xff\n## Done\n", 0},
  };
  testing::TempDir tmp;
  OpenTaskCounts counts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = tmp.write(std::string(c.name) + "/tasks.md", c.text);
    EXPECT_EQ(counts.count(file), c.open);
  }
  EXPECT_EQ(counts.count(tmp / "missing/tasks.md"), 0u);
  EXPECT_EQ(counts.count(tmp.path()), 0u);  // a folder
}

TEST(OpenTaskCounts, AKeptFigureFollowsEveryEditOfTheFile) {
  testing::TempDir tmp;
  OpenTaskCounts counts;
  const auto file = tmp.write("tasks.md", "## Open\n- [ ] T-001 One\n- [ ] T-002 Two\n## Done\n");
  ASSERT_EQ(counts.count(file), 2u);
  // Asked twice so that the edit below comes after a repeated count of the unchanged file.
  ASSERT_EQ(counts.count(file), 2u);
  // A hand edit in place, same size, its time set back, within the same second.
  testing::rewrite_keeping_size_and_time(file, "## Open\n- [x] T-001 One\n- [ ] T-002 Two\n## Done\n");
  EXPECT_EQ(counts.count(file), 1u);
  // A write of the writer: a new file renamed over the old one.
  tmp.write("new.md", "## Open\n- [ ] T-001 One\n- [ ] T-002 Two\n- [ ] T-005 Five\n## Done\n");
  std::filesystem::rename(tmp / "new.md", file);
  EXPECT_EQ(counts.count(file), 3u);
  std::filesystem::remove(file);
  // The earlier count of 3 must not outlive its file.
  EXPECT_EQ(counts.count(file), 0u);
  tmp.write("tasks.md", "## Open\n- [ ] T-009 Nine\n## Done\n");
  EXPECT_EQ(counts.count(file), 1u);
}

}  // namespace
}  // namespace ulvane
