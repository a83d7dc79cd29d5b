/*
 * Checks how a path typed by a user becomes a clean relative path or a refusal, and how a path is
 * mapped to a file kind. One table drives the first test, with the expected error given as the
 * full user-facing text. Where a path breaks several rules, the rows also fix which message comes
 * back.
 */
#include "core/formats/idrel_path.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

const char* const kEmpty = "Path is empty. Use e.g. 'idrel.md' or 'workflows/render.md'.";
const char* const kRelative = "Paths must be relative to the Idrel, like 'workflows/render.md'.";
const char* const kLeave = "Paths can't leave the Idrel ('..' and absolute paths are refused).";
const char* const kHidden = "Hidden files and folders are off limits.";
const char* const kOnlyMd = "Only .md files can be read or written.";

// Appending a string_view keeps a zero byte inside the name, so the expected message holds the
// name in full.
std::string windows_name(std::string_view name) {
  return std::string("'").append(name).append("' isn't a usable file or folder name on Windows.");
}

TEST(CleanRelPath, AcceptsAndRefusesWithTheUserTexts) {
  // Parts are judged from left to right: "../.x.md" is reported as leaving the Idrel, ".x/../y.md"
  // as hidden. A ".." is refused even where the path would stay inside, as in "a/../b.md". The
  // explicit length 6 keeps the zero byte, at which a plain literal would end. A name of 252 + 3 =
  // 255 bytes is the longest accepted.
  struct Case {
    std::string in;
    std::string out;  // the cleaned path, or the error message
    // Rows that leave this out expect a refusal; accepted rows pass {}, which the loop doesn't
    // read.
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


// The whole path is matched with its case, so neither "Tasks.md" nor "notes/tasks.md" counts as
// the task file.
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
