/*
 * Checks which stored paths may be joined to the library folder, and how paths inside a project
 * are built and taken apart. Each row runs through both the check and the join, so the two must
 * give the same verdict.
 */
#include "core/formats/library_layout.hpp"

#include <gtest/gtest.h>

#include "core/formats/idrel_path.hpp"

namespace ulvane {
namespace {

const char* const kOutside = "That path points outside the Idrel.";

TEST(LibraryPaths, StoredPathsAreCheckedBeforeTheyAreJoined) {
  // Besides files below "projects/" and "bots/", the rows accept a .json file directly in
  // ".ulvane/ingests/". Empty, "." and ".." parts are refused rather than resolved, and so are
  // backslashes and control characters.
  struct Case {
    std::string rel;
    bool ok;
  } cases[] = {
      {"projects/site/tasks.md", true},
      {"bots/claude.md", true},
      {"projects/site/log/2026-12.md", true},
      {"projects/nope/../../../x.md", false},
      {"projects/./x.md", false},
      {"projects//x.md", false},
      {"projects/x.md/", false},
      {"/projects/x.md", false},
      {"other/x.md", false},
      {".ulvane/undo.db", false},
      {".ulvane/ingests/site.json", true},
      {".ulvane/ingests/.json", false},
      {".ulvane/ingests/site.txt", false},
      {".ulvane/ingests/a/b.json", false},
      {".ulvane/ingests/../undo.json", false},
      {".ulvane/history/x.json", false},
      {".ulvane/ingests/a\\b.json", false},
      {"projects", false},
      {"projects/a\\..\\..\\x.md", false},
      {std::string("projects/a\0/x.md", 16), false},
      {"projects/a\n/x.md", false},
      {"", false},
  };
  const fs::path lib = "/lib";
  for (const Case& c : cases) {
    EXPECT_EQ(is_library_rel_path(c.rel), c.ok) << c.rel;
    auto joined = join_library_path(lib, c.rel);
    if (c.ok) {
      ASSERT_TRUE(joined);
      EXPECT_EQ(*joined, lib / fs::path(c.rel)) << c.rel;
    } else {
      ASSERT_FALSE(joined) << c.rel;
      EXPECT_EQ(joined.error().message, kOutside);
    }
  }
  EXPECT_EQ(join_rel("/lib", "projects/site/log/2026-12.md"), fs::path("/lib/projects/site/log/2026-12.md"));
  EXPECT_EQ(idrel_file_path("site", "log/2026-12.md"), "projects/site/log/2026-12.md");
  EXPECT_EQ(idrel_inner_path("projects/site/log/2026-12.md"), "log/2026-12.md");
  // A path outside "projects/" comes back unchanged; for a project file this undoes
  // idrel_file_path.
  EXPECT_EQ(idrel_inner_path("bots/claude.md"), "bots/claude.md");
}

}  // namespace
}  // namespace ulvane
