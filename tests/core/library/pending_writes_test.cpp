/*
 * Reads Library files through staged writes and deletions laid over the disk, checking first that
 * the disk shows through, then that a staged entry hides it, and last how the plain and the
 * checked read answer for files they cannot give as text.
 */
#include "core/library/pending_writes.hpp"

#include "engine_fixture.hpp"

namespace ulvane {
namespace {

using PendingWritesTest = testing_support::EngineFixture;

TEST_F(PendingWritesTest, ReadsThroughTheOverlay) {
  dir.write("projects/web/a.md", "disk a\n");
  dir.write("projects/web/bad.md", "x\xFFy");
  std::filesystem::create_directories(root() / "projects/web/dir.md");
  PendingWrites p;
  EXPECT_EQ(read_pending(p, *engine, "projects/web/a.md"), "disk a\n");
  EXPECT_TRUE(pending_exists(p, *engine, "projects/web/a.md"));
  EXPECT_FALSE(pending_exists(p, *engine, "projects/web/new.md"));

  // The stray FF byte comes back from the read as EF BF BD, the UTF-8 form of U+FFFD, whereas the
  // same byte in a file on disk makes the read give nothing.
  stage_text(p, "projects/web/new.md", "staged\xFF");
  stage_delete(p, "projects/web/a.md");
  EXPECT_EQ(read_pending(p, *engine, "projects/web/new.md"), "staged\xEF\xBF\xBD");
  EXPECT_TRUE(pending_exists(p, *engine, "projects/web/new.md"));
  EXPECT_EQ(read_pending(p, *engine, "projects/web/a.md"), std::nullopt);
  EXPECT_FALSE(pending_exists(p, *engine, "projects/web/a.md"));
  stage_text(p, "projects/web/a.md", "again\n");  // a later stage replaces the deletion
  EXPECT_EQ(read_pending(p, *engine, "projects/web/a.md"), "again\n");
  // Three stagings leave two entries, since a.md has one entry for its deletion and the text that
  // replaced it.
  EXPECT_EQ(p.entries.size(), 2u);

  // The plain read gives none for a missing, a non-UTF-8 and an unreadable file alike; the checked
  // read tells them apart.
  for (std::string_view path : {"projects/web/missing.md", "projects/web/bad.md", "projects/web/dir.md"}) {
    EXPECT_EQ(read_pending(p, *engine, path), std::nullopt) << path;
  }
  // A missing file is a success that holds nothing, which sets it apart from the two failures
  // below.
  auto missing = read_pending_checked(p, *engine, "projects/web/missing.md");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto bad = read_pending_checked(p, *engine, "projects/web/bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "projects/web/bad.md is not valid UTF-8 text. Nothing was written. Fix or restore the file and retry.");
  auto unreadable = read_pending_checked(p, *engine, "projects/web/dir.md");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("Disk error: ")) << unreadable.error().message;
}

}  // namespace
}  // namespace ulvane
