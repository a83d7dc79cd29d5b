// save_file on a real Library: creating and replacing files against the hash the app read, the
// conflict it gets instead, the text as stored, and every refusal leaving the files, the journal,
// the history batch and the activity log as they were.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin_library.hpp"
#include "core/access/save_file.hpp"
#include "core/base/text.hpp"
#include "core/formats/idrel_path.hpp"

namespace ulvane::admin_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

class SaveFile : public ::testing::Test {
 protected:
  void SetUp() override { lib.ok("idrel_create", Json{{"title", "Site"}}); }
  Json args(std::string_view path, std::string_view content, std::string_view base_hash) {
    return Json{{"idrel", "Site"}, {"path", path}, {"content", content}, {"base_hash", base_hash}};
  }
  std::string file(std::string_view rel) { return lib.file(fmt::format("projects/site/{}", rel)); }
  OpsLibrary lib;
};

TEST_F(SaveFile, MissingAndExistingFilesAgainstTheBaseHash) {
  lib.put("projects/site/notes/old.md", "line one\nline two\n");
  const std::string old_hash = short_hash("line one\nline two\n");
  struct Case {
    const char* name;
    std::string path;
    std::string base_hash;
    std::optional<std::string> stored;  // the file afterwards, when the save succeeds
    std::optional<CoreError> error;
  };
  const Case cases[] = {
      {"new creates", "a.md", "new", "A\n", std::nullopt},
      {"new with blanks creates", "b.md", " new ", "A\n", std::nullopt},
      {"empty creates", "c.md", "", "A\n", std::nullopt},
      {"any other hash on a missing file", "notes\\gone.md", "0123456789abcdef", std::nullopt,
       CoreError::not_found("notes/gone.md no longer exists. Save with base_hash \"new\" to create it.")},
      {"New is not new", "d.md", "New", std::nullopt,
       CoreError::not_found("d.md no longer exists. Save with base_hash \"new\" to create it.")},
      {"the current hash replaces", "notes/old.md", old_hash, "A\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = admin(lib, "save_file", args(c.path, "A", c.base_hash));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(r) << core_error_display(r.error());
    auto cleaned = clean_rel_path(c.path);
    EXPECT_EQ(file(*cleaned), *c.stored);
    EXPECT_EQ((*r)["hash"], short_hash(*c.stored));
    EXPECT_EQ((*r)["saved"], true);
    EXPECT_EQ((*r)["path"], *cleaned);
    EXPECT_EQ((*r)["idrel"], "site");
    EXPECT_TRUE((*r)["section"].is_null());
    EXPECT_TRUE((*r)["undo_id"].is_string());
  }
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site/notes/gone.md"));
}

TEST_F(SaveFile, AnExistingFileSavedAsNewIsAConflict) {
  lib.put("projects/site/plan.md", "one\ntwo\nthree\n");
  auto r = admin(lib, "save_file", args("plan.md", "one\n2\nthree\n", "new"));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, ErrorKind::conflict);
  const ConflictInfo& c = r.error().conflict;
  EXPECT_EQ(c.path, "plan.md");
  EXPECT_EQ(c.section, "");
  EXPECT_EQ(c.current, "one\ntwo\nthree\n");
  EXPECT_EQ(c.current_hash, short_hash("one\ntwo\nthree\n"));
  EXPECT_EQ(c.diff, "--- current\n+++ yours\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n");
  EXPECT_EQ(file("plan.md"), "one\ntwo\nthree\n");

  // A stale hash after someone else's save gets the same conflict; the reply's hash passes.
  auto saved = admin_ok(lib, "save_file", args("plan.md", "mine", c.current_hash));
  auto stale = admin(lib, "save_file", args("plan.md", "again", c.current_hash));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, ErrorKind::conflict);
  EXPECT_EQ(stale.error().conflict.current_hash, saved["hash"]);
  EXPECT_TRUE(admin(lib, "save_file", args("plan.md", "again", saved["hash"].get<std::string>())));
  EXPECT_EQ(file("plan.md"), "again\n");
}

TEST_F(SaveFile, LineEndsFinalNewlineAndTheSizeCap) {
  auto crlf = admin_ok(lib, "save_file", args("crlf.md", "a\r\nb\r\nc", "new"));
  EXPECT_EQ(file("crlf.md"), "a\nb\nc\n");
  EXPECT_EQ(crlf["hash"], short_hash("a\nb\nc\n"));
  EXPECT_TRUE(admin(lib, "save_file", args("crlf.md", "a\r\nb\r\n", crlf["hash"].get<std::string>())));
  EXPECT_EQ(file("crlf.md"), "a\nb\n");

  const std::string at_cap(kSaveFileCap, 'x');
  EXPECT_TRUE(admin(lib, "save_file", args("big.md", at_cap, "new")));
  EXPECT_EQ(file("big.md").size(), kSaveFileCap + 1);
  // CR LF pairs count as the LF they become.
  EXPECT_TRUE(admin(lib, "save_file", args("big2.md", at_cap.substr(2) + "\r\n", "new")));
  EXPECT_EQ(admin_err(lib, "save_file", args("big3.md", at_cap + "y", "new")),
            CoreError::refused("That file is over 512 KB; split it into smaller files."));
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site/big3.md"));
  EXPECT_EQ(admin_ok(lib, "save_file", args("empty.md", "", "new"))["hash"], short_hash("\n"));
  EXPECT_EQ(file("empty.md"), "\n");
}

TEST_F(SaveFile, RefusalsWriteNothing) {
  const std::string idrel_md = file("idrel.md");
  fs::create_directories(lib.root() / "outside");
  fs::create_symlink(lib.root() / "outside", lib.root() / "projects/site/out");
  lib.put("outside/target.md", "theirs\n");
  fs::create_symlink(lib.root() / "outside/target.md", lib.root() / "projects/site/linked.md");
  const Traces before = traces(lib);
  struct Case {
    const char* name;
    std::string path;
    std::string content;
    CoreError error;
  };
  const Case cases[] = {
      {"archived", "archive/chats/x.md", "x", CoreError::refused("Archived files are read-only.")},
      {"idrel.md without frontmatter", "idrel.md", "# Site\n",
       CoreError::refused("idrel.md must keep its frontmatter block (the lines between ---).")},
      {"idrel.md with a broken one", "idrel.md", "---\nno pair here\n---\n",
       CoreError::invalid("Frontmatter line 'no pair here' is not 'key: value'.")},
      {"up and out", "../x.md", "x",
       CoreError::refused("Paths can't leave the Idrel ('..' and absolute paths are refused).")},
      {"a folder link out", "out/x.md", "x", CoreError::refused("That path points outside the Idrel.")},
      {"a file link out", "linked.md", "x", CoreError::refused("That path points outside the Idrel.")},
      {"not markdown", "x.txt", "x", CoreError::refused("Only .md files can be read or written.")},
      {"a secret", "notes.md", fmt::format("token {}\n", kSecret),
       CoreError::refused(
           "Looks like an access token (a GitHub token). Ulvane doesn't store secrets; remove it and retry.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = admin(lib, "save_file", args(c.path, c.content, c.path == "idrel.md" ? short_hash(idrel_md) : "new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(file("idrel.md"), idrel_md);
  EXPECT_FALSE(fs::exists(lib.root() / "outside/x.md"));
  EXPECT_EQ(lib.file("outside/target.md"), "theirs\n");
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site/notes.md"));
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site/archive"));
  EXPECT_EQ(traces(lib), before);

  // The archive rule is the exact lower-case folder name.
  EXPECT_TRUE(admin(lib, "save_file", args("Archive/x.md", "x", "new")));
}

TEST_F(SaveFile, AFileThatCannotBeReadIsNeverCreatedOver) {
  lib.put("projects/site/latin1.md", "caf\xE9\n");
  fs::create_directories(lib.root() / "projects/site/dir.md");
  for (const char* base : {"new", "0123456789abcdef"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(admin_err(lib, "save_file", args("latin1.md", "x", base)),
              CoreError::invalid("projects/site/latin1.md is not valid UTF-8 text. Nothing was written. Fix or restore "
                                 "the file and retry."));
    const CoreError unreadable = admin_err(lib, "save_file", args("dir.md", "x", base));
    EXPECT_EQ(unreadable.kind, ErrorKind::internal);
    EXPECT_TRUE(unreadable.message.starts_with("Disk error: Is a directory at path projects/site/dir.md"))
        << unreadable.message;
  }
  EXPECT_EQ(file("latin1.md"), "caf\xE9\n");
}

TEST_F(SaveFile, TheWriteIsOneUndoStepWithItsEvent) {
  auto r = admin_ok(lib, "save_file", args("notes.md", "Hello", "new"));
  auto write = lib.engine().journal->write_by_undo_id(r["undo_id"].get<std::string>());
  ASSERT_TRUE(write && *write);
  EXPECT_EQ((*write)->tool, "app_edit");
  EXPECT_EQ((*write)->bot, "Ulvane app");
  EXPECT_EQ((*write)->what, "notes.md (edited in the app)");
  const std::string last = lib.activity().back();
  const Json event = parse_json(last).value();
  EXPECT_EQ(event["kind"], "write");
  EXPECT_EQ(event["tool"], "app_edit");
  EXPECT_EQ(event["idrel"], "site");
  EXPECT_EQ(event["bot"], "Ulvane app");
  EXPECT_EQ(event["detail"], "notes.md");

  // Saving the same text again changes nothing and has no undo step.
  auto same = admin_ok(lib, "save_file", args("notes.md", "Hello\n", r["hash"].get<std::string>()));
  EXPECT_TRUE(same["undo_id"].is_null());

  auto undone = admin_ok(lib, "undo", Json{{"undo_id", r["undo_id"]}});
  EXPECT_EQ(undone["ok"], true);
  EXPECT_FALSE(fs::exists(lib.root() / "projects/site/notes.md"));
}

TEST(SaveFileReadOnly, IsLocked) {
  OpsLibrary writer;
  writer.ok("idrel_create", Json{{"title", "Site"}});
  OpsLibrary reader("2026-12-14T09:05:00+01:00", "read-only here");
  // The second library is its own folder: give it the same Idrel to resolve.
  reader.put("projects/site/idrel.md", writer.file("projects/site/idrel.md"));
  const CoreError e = admin_err(reader, "save_file",
                                Json{{"idrel", "site"}, {"path", "x.md"}, {"content", "x"}, {"base_hash", "new"}});
  EXPECT_EQ(e, CoreError::locked("read-only here"));
  EXPECT_FALSE(fs::exists(reader.root() / "projects/site/x.md"));
}

}  // namespace
}  // namespace ulvane::admin_test
