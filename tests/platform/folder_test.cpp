#include "platform/folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/fs_temp_dir.hpp"

namespace ulvane::platform {
namespace {

namespace fs = std::filesystem;
using ulvane::testing::TempDir;

TEST(Folder, ListsOwnTypesAndWorksByNameBelowItself) {
  TempDir dir, outside;
  dir.write("file.md", "x");
  dir.write("sub/inner.md", "inner");
  fs::create_symlink(dir.path() / "file.md", dir.path() / "to-file");
  fs::create_symlink(outside.path(), dir.path() / "to-folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder);
  std::vector<FolderEntry> entries = folder->entries();
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  struct Case {
    const char* name;
    EntryType type;
    bool leads_to_folder;
  } cases[] = {
      {"file.md", EntryType::regular, false}, {"pipe", EntryType::other, false},
      {"sub", EntryType::directory, true},    {"to-file", EntryType::symlink, false},
      {"to-folder", EntryType::symlink, true},
  };
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, cases[i].name);
    // A listing that cannot tell is answered by a look at the entry, which must agree.
    if (entries[i].type != EntryType::unknown) {
      EXPECT_EQ(entries[i].type, cases[i].type) << cases[i].name;
    }
    EXPECT_EQ(folder->own_type(cases[i].name), cases[i].type) << cases[i].name;
    EXPECT_EQ(folder->leads_to_folder(cases[i].name), cases[i].leads_to_folder) << cases[i].name;
  }
  EXPECT_EQ(folder->own_type("missing"), EntryType::unknown);

  // A link is opened as a folder only when asked to follow it.
  EXPECT_FALSE(folder->open_child("to-folder", false));
  EXPECT_TRUE(folder->open_child("to-folder", true));
  EXPECT_FALSE(folder->open_child("file.md", true));
  auto sub = folder->open_child("sub", false);
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->entries().size(), 1u);

  // Stamps are those of the files the names lead to; nothing else has one.
  EXPECT_EQ(folder->stamp("sub/inner.md"), file_stamp(dir.path() / "sub" / "inner.md"));
  EXPECT_EQ(folder->stamp("to-file"), file_stamp(dir.path() / "file.md"));
  EXPECT_TRUE(folder->stamp("file.md"));
  for (const char* none : {"sub", "pipe", "to-folder", "missing"}) EXPECT_FALSE(folder->stamp(none)) << none;

  // Removal takes files and links, never a folder, and never what a link points to.
  EXPECT_FALSE(folder->remove("sub"));
  EXPECT_TRUE(folder->remove("to-folder"));
  EXPECT_TRUE(fs::is_directory(outside.path()));
  EXPECT_TRUE(folder->remove("file.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "file.md"));
  EXPECT_FALSE(folder->remove("missing"));

  EXPECT_FALSE(Folder::open(dir.path() / "missing"));
  EXPECT_FALSE(Folder::open(dir.path() / "pipe"));
}

}  // namespace
}  // namespace ulvane::platform
