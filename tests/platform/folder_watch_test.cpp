#include "platform/folder_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/fs_temp_dir.hpp"

namespace ulvane::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> sorted_names(FolderWatch::Changes c) {
  std::sort(c.names.begin(), c.names.end());
  c.names.erase(std::unique(c.names.begin(), c.names.end()), c.names.end());
  return c.names;
}

// What a change by another program shows at the next look: the folder's own entries, and the one
// file asked for inside each watched sub-folder; nothing for the other files there.
TEST(FolderWatch, ReportsTheEntriesAChangeTouches) {
  TempDir dir;
  dir.write("top/a/idrel.md", "a");
  dir.write("top/b/idrel.md", "b");
  auto watch = FolderWatch::open(dir / "top", "idrel.md");
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->watch_child("a"));
  ASSERT_TRUE(watch->watch_child("b"));
  EXPECT_FALSE(watch->watch_child("missing"));
  EXPECT_TRUE(watch->take_changes().names.empty());

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;
  } cases[] = {
      {"the file asked for, edited", [&] { dir.write("top/a/idrel.md", "a2"); }, {"a"}},
      {"another file beside it", [&] { dir.write("top/a/tasks.md", "t"); }, {}},
      {"the file replaced by a rename",
       [&] {
         dir.write("top/b/tmp", "b2");
         fs::rename(dir / "top/b/tmp", dir / "top/b/idrel.md");
       },
       {"b"}},
      {"its rights changed", [&] { fs::permissions(dir / "top/a/idrel.md", fs::perms::owner_read); }, {"a"}},
      {"a folder made", [&] { fs::create_directory(dir / "top/c"); }, {"c"}},
      {"a folder renamed", [&] { fs::rename(dir / "top/b", dir / "top/d"); }, {"b", "d"}},
      {"a folder removed", [&] { fs::remove_all(dir / "top/a"); }, {"a"}},
  };
  for (const Case& c : cases) {
    c.change();
    FolderWatch::Changes changes = watch->take_changes();
    EXPECT_FALSE(changes.everything) << c.what;
    EXPECT_EQ(sorted_names(std::move(changes)), c.names) << c.what;
  }

  // The renamed folder keeps its watch under its new name.
  ASSERT_TRUE(watch->watch_child("d"));
  dir.write("top/d/idrel.md", "d");
  EXPECT_EQ(sorted_names(watch->take_changes()), std::vector<std::string>{"d"});
  watch->forget_child("d");
  dir.write("top/d/idrel.md", "d2");
  EXPECT_TRUE(watch->take_changes().names.empty());

  // A watched folder that goes away leaves nothing the watch can vouch for.
  fs::rename(dir / "top", dir / "elsewhere");
  EXPECT_TRUE(watch->take_changes().everything);
}

}  // namespace
}  // namespace ulvane::platform
