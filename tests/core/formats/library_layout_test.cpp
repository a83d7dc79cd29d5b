#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/formats/idrel_path.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

const char* const kEmpty = "Path is empty. Use e.g. 'idrel.md' or 'workflows/render.md'.";
const char* const kRelative = "Paths must be relative to the Idrel, like 'workflows/render.md'.";
const char* const kLeave = "Paths can't leave the Idrel ('..' and absolute paths are refused).";
const char* const kHidden = "Hidden files and folders are off limits.";
const char* const kOnlyMd = "Only .md files can be read or written.";
const char* const kOutside = "That path points outside the Idrel.";

std::string windows_name(std::string_view name) {
  return "'" + std::string(name) + "' isn't a usable file or folder name on Windows.";
}

TEST(CleanRelPath, AcceptsAndRefusesWithTheUserTexts) {
  struct Case {
    std::string in;
    std::string out;  // the cleaned path, or the error message
    ErrorKind kind = ErrorKind::refused;
    bool ok = false;
  } cases[] = {
      {"  .\\workflows\\render.md ", "workflows/render.md", {}, true},
      {"a//b.MD", "a/b.MD", {}, true},
      {"././a.md", "a.md", {}, true},
      {"Workflows/Render.MD", "Workflows/Render.MD", {}, true},
      {"a/./b.md", "a/b.md", {}, true},
      {"./", kEmpty, ErrorKind::invalid},
      {"  \t", kEmpty, ErrorKind::invalid},
      {"C:/x.md", kRelative},
      {"/x.md", kRelative},
      {"\\x.md", kRelative},
      {"x:/../y.md", kRelative},
      {"a/../b.md", kLeave},
      {"../.x.md", kLeave},
      {"projects/nope/../../../x.md", kLeave},
      {"..\\..\\etc\\passwd.md", kLeave},
      {".ulvane/x.md", kHidden},
      {"workflows/.draft.md", kHidden},
      {".x/../y.md", kHidden},
      {"con.md", windows_name("con.md")},
      {"aux/x.md", windows_name("aux")},
      {"notes./x.md", windows_name("notes.")},
      {"notes /x.md", windows_name("notes ")},
      {std::string("a\0b.md", 6), windows_name(std::string("a\0b.md", 6))},
      {"a\x01/x.md", windows_name("a\x01")},
      {"bad\xff/x.md", "Path is not valid text.", ErrorKind::invalid},
      {"workflows/" + std::string(252, 'w') + ".md", "workflows/" + std::string(252, 'w') + ".md", {}, true},
      {"workflows/" + std::string(300, 'w') + ".md",
       "The name '" + std::string(39, 'w') + "…' is too long for a file name (at most 255 bytes). Use a shorter "
       "name; nothing was written.",
       ErrorKind::invalid},
      {"notes.txt", kOnlyMd},
      {"workflows", kOnlyMd},
      {".", kOnlyMd},
  };
  for (const Case& c : cases) {
    auto r = clean_rel_path(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in << " gave " << *r;
      EXPECT_EQ(r.error().kind, c.kind) << c.in;
      EXPECT_EQ(r.error().message, c.out) << c.in;
    }
  }
}

TEST(LibraryPaths, StoredPathsAreCheckedBeforeTheyAreJoined) {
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
  EXPECT_EQ(idrel_ref("site", "log/2026-12.md"), "projects/site/log/2026-12.md");
  EXPECT_EQ(idrel_inner_path("projects/site/log/2026-12.md"), "log/2026-12.md");
  EXPECT_EQ(idrel_inner_path("bots/claude.md"), "bots/claude.md");
}

TEST(LibraryPaths, CheckInsideIdrelFollowsLinksToWhereFilesReallyAre) {
  TempDir lib, outside;
  const fs::path idrel = lib.path() / "projects" / "site";
  fs::create_directories(idrel / "log");
  fs::create_symlink(outside.path(), idrel / "linked");
  fs::create_symlink(outside.path() / "not-yet.md", idrel / "dangling.md");
  fs::create_directories(lib.path() / "projects" / "other");
  fs::create_symlink(idrel / "log", lib.path() / "projects" / "other" / "inner");

  struct Case {
    fs::path target;
    bool ok;
  } cases[] = {
      {idrel / "tasks.md", true},
      {idrel / "new" / "deeper" / "x.md", true},  // judged by the Idrel folder itself
      {idrel, true},
      {idrel / "linked" / "x.md", false},
      {idrel / "linked", false},
      {idrel / "dangling.md", false},
      {idrel / ".." / "other" / "x.md", false},
      {lib.path() / "projects" / "other" / "x.md", false},             // inside the Library, not this Idrel
      {lib.path() / "projects" / "other" / "inner" / "x.md", true},    // a link that leads into it
  };
  for (const Case& c : cases) {
    auto r = check_inside_idrel(idrel, c.target);
    EXPECT_EQ(r.has_value(), c.ok) << c.target;
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::refused);
      EXPECT_EQ(r.error().message, kOutside);
    }
  }
  // The Library as container: a link out of it is refused, one within it accepted.
  EXPECT_TRUE(check_inside_idrel(lib.path(), lib.path() / "projects" / "other" / "inner" / "x.md"));
  EXPECT_FALSE(check_inside_idrel(lib.path(), idrel / "linked" / "x.md"));

  auto missing = check_inside_idrel(lib.path() / "nope", idrel / "x.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Disk error: No such file or directory. Check the library folder is writable and retry.");
}

TEST(LibraryPaths, EnsureDirsIdrelIdsAndWalk) {
  TempDir lib;
  ASSERT_TRUE(ensure_library_dirs(lib.path()));
  ASSERT_TRUE(ensure_library_dirs(lib.path()));  // again: nothing to do
  struct stat st{};
  ASSERT_EQ(::stat(state_dir(lib.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(lib.path() / "projects"));
  EXPECT_TRUE(fs::is_directory(lib.path() / "bots"));
  EXPECT_TRUE(fs::is_directory(lib.path() / ".ulvane" / "ingests"));

  TempDir blocked;
  blocked.write("projects", "a file where the folder should be");
  auto r = ensure_library_dirs(blocked.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Disk error: ")) << r.error().message;
  EXPECT_FALSE(fs::exists(blocked.path() / "bots"));

  for (const char* id : {"b", "A", "a"}) lib.write(std::string("projects/") + id + "/idrel.md", "x");
  fs::create_directories(lib.path() / "projects" / "no-brief");
  fs::create_directories(lib.path() / "projects" / "dir-brief" / "idrel.md");
  lib.write("projects/loose.md", "x");
  fs::create_symlink(lib.path() / "projects" / "a" / "idrel.md", lib.path() / "projects" / "b" / "link.md");
  EXPECT_EQ(idrel_ids(lib.path()), (std::vector<std::string>{"A", "a", "b"}));

  for (const char* f : {"Notes.MD", "log/2026-12.md", "archive/chats/x.md", "log/archive/y.md", ".hidden/x.md",
                        ".x.md", "notes.txt"}) {
    lib.write(std::string("projects/a/") + f, "x");
  }
  fs::create_symlink(lib.path() / "projects" / "b", lib.path() / "projects" / "a" / "linked");
  std::vector<std::string> files;
  walk_files(idrel_dir(lib.path(), "a"), idrel_dir(lib.path(), "a"), files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Notes.MD", "idrel.md", "log/2026-12.md"}));
  walk_files(lib.path(), lib.path() / "missing", files);
  EXPECT_EQ(files.size(), 3u);
}

TEST(LibraryPaths, NewIdrelIdsStayWithinSixtyBytes) {
  TempDir lib;
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site");
  fs::create_directories(lib.path() / "projects" / "my-web-site");
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site-2");
  fs::create_directories(lib.path() / "projects" / "my-web-site-2");
  EXPECT_EQ(new_idrel_id(lib.path(), "My Web Site"), "my-web-site-3");

  const std::string long_title(60, 'a');
  fs::create_directories(lib.path() / "projects" / long_title);
  const std::string second = new_idrel_id(lib.path(), long_title);
  EXPECT_EQ(second, std::string(58, 'a') + "-2");
  // A cut that ends on a hyphen drops it.
  const std::string hyphenated = std::string(57, 'b') + "-cd";
  fs::create_directories(lib.path() / "projects" / hyphenated);
  EXPECT_EQ(new_idrel_id(lib.path(), hyphenated), std::string(57, 'b') + "-2");
  for (int n = 2; n <= 9; ++n) {
    fs::create_directories(lib.path() / "projects" / (std::string(58, 'a') + "-" + std::to_string(n)));
  }
  const std::string tenth = new_idrel_id(lib.path(), long_title);
  EXPECT_EQ(tenth, std::string(57, 'a') + "-10");
}

TEST(LibraryPaths, FileKinds) {
  struct Case {
    const char* path;
    const char* kind;
  } cases[] = {
      {"workflows/render.md", "workflow"}, {"log/2026-10.md", "log"}, {"tasks.md", "task"},
      {"Tasks.md", "other"}, {"inbox.md", "inbox"}, {"idrel.md", "idrel"}, {"decisions.md", "decision"},
      {"notes/tasks.md", "other"}, {"a", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_kind(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace ulvane
