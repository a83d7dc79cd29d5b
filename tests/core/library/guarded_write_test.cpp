#include "core/library/guarded_write.hpp"

#include <algorithm>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/library/history_batch.hpp"
#include "engine_fixture.hpp"

namespace ulvane {
namespace {

using testing_support::EngineFixture;
namespace fs = std::filesystem;

constexpr std::string_view kIdrelMd = "---\nid: web\nbots: []\n---\n# Web\n";
constexpr std::string_view kTasks = "## Open\n- [ ] T-001 a\n## Done\n";

// Every file of the Library outside the state folder, and every temporary file anywhere.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    std::string name = it->path().filename().string();
    if (name.starts_with(".ulvane-") && name.ends_with(".tmp")) out["temp " + rel] = "";
    if (rel == ".ulvane") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

class GuardedWrite : public EngineFixture {
 public:
  void SetUp() override {
    EngineFixture::SetUp();
    dir.write("projects/web/idrel.md", kIdrelMd);
    dir.write("projects/web/tasks.md", kTasks);
    dir.write("projects/web/b.md", "old b\n");
  }
  testing_support::TempDir outside;
};

TEST_F(GuardedWrite, FailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void(GuardedWrite&)> setup;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    ErrorKind kind;
    std::string message;  // whole text, or a prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"read-only", [](GuardedWrite& t) { t.engine = t.make_engine("The Library is open read-only."); },
       {{"projects/web/b.md", "old b\n"}}, ErrorKind::locked, "The Library is open read-only."},
      {"bad utf-8", nullptr, {{"projects/web/notes.md", "a\xFF"}}, ErrorKind::invalid,
       "projects/web/notes.md would not be valid UTF-8 text."},
      {"broken frontmatter", nullptr, {{"projects/web/notes.md", "---\nnot a pair\n---\n"}}, ErrorKind::refused,
       "That write would break the frontmatter of projects/web/notes.md: Frontmatter line 'not a pair' is not "
       "'key: value'."},
      {"broken frontmatter, ending in capitals", nullptr,
       {{"projects/web/workflows/Deploy.MD", "---\nnot a pair\n---\n"}}, ErrorKind::refused,
       "That write would break the frontmatter of projects/web/workflows/Deploy.MD: Frontmatter line 'not a pair' is "
       "not 'key: value'."},
      {"tasks.md without Done", nullptr, {{"projects/web/tasks.md", "## Open\n- [ ] T-001 a\n"}}, ErrorKind::invalid,
       "tasks.md must have '## Open' and '## Done' sections."},
      {"idrel.md without frontmatter", nullptr, {{"projects/web/idrel.md", "# Web\n"}}, ErrorKind::refused,
       "idrel.md must keep its frontmatter block."},
      {"link out of the Library",
       [](GuardedWrite& t) {
         fs::create_directory_symlink(t.outside.path(), t.root() / "projects" / "web" / "out");
       },
       {{"projects/web/out/x.md", "x\n"}}, ErrorKind::refused, "That path points outside the Idrel."},
      {"dot-dot path", nullptr, {{"projects/web/../../x.md", "x\n"}}, ErrorKind::refused,
       "That path points outside the Idrel."},
      {"unreadable current file", [](GuardedWrite& t) { fs::create_directories(t.root() / "projects/web/dir.md"); },
       {{"projects/web/dir.md", "x\n"}}, ErrorKind::internal, "Disk error: *"},
      {"journal fails",
       [](GuardedWrite& t) {
         t.engine->options.fault = [](std::string_view step, std::string_view) -> std::optional<CoreError> {
           if (step == "journal") return CoreError::internal("Undo journal error: disk I/O error.");
           return std::nullopt;
         };
       },
       {{"projects/web/b.md", "new b\n"}}, ErrorKind::internal, "Undo journal error: disk I/O error."},
      {"second file fails",
       [](GuardedWrite& t) {
         t.engine->options.fault = [](std::string_view step, std::string_view path) -> std::optional<CoreError> {
           if (step == "file" && path == "projects/web/b.md") return disk_error("No space left on device");
           return std::nullopt;
         };
       },
       {{"projects/web/a.md", "new a\n"}, {"projects/web/b.md", "new b\n"}, {"projects/web/tasks.md", std::nullopt}},
       ErrorKind::internal, "Disk error: No space left on device. Check the library folder is writable and retry."},
      {"second file cannot be made (its folder is a file)", nullptr,
       {{"projects/web/a.md", "new a\n"}, {"projects/web/b.md/x.md", "x\n"}}, ErrorKind::internal, "Disk error: *"},
      {"index fails",
       [](GuardedWrite& t) {
         t.engine->options.fault = [](std::string_view step, std::string_view path) -> std::optional<CoreError> {
           if (step == "index" && path == "projects/web/b.md") return CoreError::internal("Search index error: full.");
           return std::nullopt;
         };
       },
       {{"projects/web/a.md", "new a\n"}, {"projects/web/b.md", "new b\n"}}, ErrorKind::internal,
       "Search index error: full."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.setup) c.setup(*this);
    auto before = snapshot(root());
    PendingWrites p;
    for (const auto& [path, text] : c.files) {
      if (text) {
        stage_text(p, path, *text);
      } else {
        stage_delete(p, path);
      }
    }
    auto r = guarded_write(*engine, std::move(p), "Claude Code", "idrel_write", "web", "edit");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(r.error().message.starts_with(c.message.substr(0, c.message.size() - 1))) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(snapshot(root()), before);
    EXPECT_EQ(pending_journal_writes(), 0u);
    EXPECT_FALSE(engine->batch);
    if (c.name == "index fails") {
      // The index is back in step with the restored files.
      auto hits = engine->index->search_index("new", "web", std::nullopt, 10, {" "});
      ASSERT_TRUE(hits);
      EXPECT_TRUE(hits->empty());
    }
  }
}

// The index commits a write's re-index once the writer settles after the answer. A re-index that
// fails before then takes the earlier, answered ones of its transaction down with it; the settle
// reads their files again, so the index ends as the files are.
TEST_F(GuardedWrite, AFailedReindexLeavesTheEarlierWritesSearchable) {
  auto found = [](Index& index, std::string_view word) {
    auto hits = index.search_index(word, "web", std::nullopt, 10, {" "});
    EXPECT_TRUE(hits) << hits.error().message;
    return hits ? hits->size() : 0u;
  };
  ASSERT_TRUE(write({{"projects/web/a.md", "alpha one\n"}}));
  auto reader = open_index(root() / ".ulvane" / "index.db", true);
  ASSERT_TRUE(reader);
  EXPECT_EQ(found(*reader, "alpha"), 0u);  // not settled yet

  ASSERT_TRUE(engine->index->database().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON chunk_rows WHEN NEW.path = 'b.md' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto r = write({{"projects/web/b.md", "beta two\n"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Search index error: refused.");
  EXPECT_EQ(dir.read("projects/web/b.md"), "old b\n");
  // The rollback took the trigger with it (made inside the open transaction).
  ASSERT_TRUE(engine->index->database().exec("DROP TRIGGER IF EXISTS refuse;"));

  ASSERT_TRUE(settle_index(*engine));
  EXPECT_EQ(found(*reader, "alpha"), 1u);
  EXPECT_EQ(found(*reader, "beta"), 0u);
  EXPECT_EQ(found(*reader, "old"), 1u);  // b.md as the disk has it
  EXPECT_EQ(found(*engine->index, "alpha"), 1u);
}

// A writer killed between a write's answer and the index's commit: the next open indexes the file.
TEST_F(GuardedWrite, AWriteKilledBeforeTheIndexCommitIsIndexedAtTheNextOpen) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    engine = make_engine(std::nullopt);  // connections of its own, not the parent's
    const bool ok = write({{"projects/web/a.md", "gamma three\n"}}).has_value();
    ::_exit(ok ? 0 : 3);  // no destructors: nothing is settled
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(dir.read("projects/web/a.md"), "gamma three\n");
  engine.reset();
  auto index = open_index(root() / ".ulvane" / "index.db");
  ASSERT_TRUE(index);
  auto before = index->search_index("gamma", "web", std::nullopt, 10, {" "});
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
  ASSERT_TRUE(index->rebuild_index(root()));
  auto after = index->search_index("gamma", "web", std::nullopt, 10, {" "});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 1u);
}

TEST_F(GuardedWrite, UnchangedAndAcceptedWrites) {
  // Same bytes, and the deletion of a missing file, change nothing and give no undo id.
  auto same = write({{"projects/web/b.md", "old b\n"}, {"projects/web/gone.md", std::nullopt}});
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(pending_journal_writes(), 0u);
  EXPECT_FALSE(engine->batch);

  // The idrel.md text without frontmatter is fine in another file; deleting idrel.md passes the checks;
  // a non-Markdown file is written as bytes.
  auto ok = write({{"projects/web/notes.md", "# Web\n"},
                   {"projects/web/idrel.md", std::nullopt},
                   {"projects/web/archive/chats/c.md.zip", std::string_view("PK\x03\x04\xFF", 5)}},
                  "Claude Code", "web", "idrel_write", "line one\nline two " + std::string(200, 'x'));
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->size(), 12u);
  EXPECT_FALSE(dir.exists("projects/web/idrel.md"));
  EXPECT_EQ(dir.read("projects/web/archive/chats/c.md.zip"), std::string_view("PK\x03\x04\xFF", 5));
  auto rec = engine->journal->write_by_undo_id(**ok);
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->what, "line one line two " + std::string(101, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ((*rec)->at, 1767225600);
  EXPECT_EQ((*rec)->offset_min, 60);
  auto changes = engine->journal->changes_of(**ok);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 3u);
  EXPECT_EQ((*changes)[1].path, "projects/web/idrel.md");
  EXPECT_TRUE((*changes)[1].had_before);
  EXPECT_FALSE((*changes)[1].has_after);
  EXPECT_EQ(engine->batch->paths.size(), 3u);

  // The index sees the new Markdown text but not the archive.
  auto hits = engine->index->search_index("Web", "web", std::nullopt, 10, {" "});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, "notes.md");

  // A Markdown file is one whatever the case of its ending: indexed, and out of the index once deleted.
  ASSERT_TRUE(write({{"projects/web/workflows/Deploy.MD", "# Deploy\nzebra crossing\n"}}));
  auto upper = engine->index->search_index("zebra", "web", std::nullopt, 10, {" "});
  ASSERT_TRUE(upper);
  ASSERT_EQ(upper->size(), 1u);
  EXPECT_EQ((*upper)[0].path, "workflows/Deploy.MD");
  ASSERT_TRUE(write({{"projects/web/workflows/Deploy.MD", std::nullopt}}));
  upper = engine->index->search_index("zebra", "web", std::nullopt, 10, {" "});
  ASSERT_TRUE(upper);
  EXPECT_TRUE(upper->empty());
}

// The old file of a replace or a delete stays open until the writer settles, so its storage is freed
// after the answer; nothing of it shows in the Library, and the count kept open is bounded.
TEST_F(GuardedWrite, ReplacedFilesAreReleasedWhenTheWriterSettles) {
  ASSERT_TRUE(write({{"projects/web/b.md", "new b\n"},
                     {"projects/web/tasks.md", std::nullopt},
                     {"projects/web/fresh.md", "fresh\n"}}));
  ASSERT_EQ(engine->replaced_files.size(), 2u);  // the new file had no old one
  for (const auto& held : engine->replaced_files) {
    struct stat st {};
    ASSERT_EQ(::fstat(held.get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);  // no longer in any folder
  }
  std::vector<std::string> old_texts;
  for (const auto& held : engine->replaced_files) {
    char buf[64] = {};
    const ssize_t n = ::pread(held.get(), buf, sizeof buf, 0);
    old_texts.emplace_back(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  std::sort(old_texts.begin(), old_texts.end());
  EXPECT_EQ(old_texts, (std::vector<std::string>{std::string(kTasks), "old b\n"}));
  for (const auto& [name, bytes] : snapshot(dir.path())) EXPECT_FALSE(name.starts_with("temp ")) << name;
  EXPECT_EQ(dir.read("projects/web/b.md"), "new b\n");

  writer_settle(*engine);
  EXPECT_TRUE(engine->replaced_files.empty());

  // Without a settle, those held are let go at the bound.
  for (std::size_t i = 0; i < kHeldReplacedFiles + 3; ++i) {
    ASSERT_TRUE(write({{"projects/web/b.md", std::to_string(i) + "\n"}}));
    EXPECT_LE(engine->replaced_files.size(), kHeldReplacedFiles);
  }
  EXPECT_GT(engine->replaced_files.size(), 0u);
}

TEST_F(GuardedWrite, WithoutHistoryWritesStayInTheJournal) {
  engine = make_engine(std::nullopt, /*with_history=*/false);
  ASSERT_TRUE(write({{"projects/web/b.md", "1\n"}}, "A"));
  ASSERT_TRUE(write({{"projects/web/b.md", "2\n"}}, "B"));
  EXPECT_FALSE(engine->batch);
  EXPECT_EQ(pending_journal_writes(), 2u);
  EXPECT_EQ(dir.read("projects/web/b.md"), "2\n");
}

TEST_F(GuardedWrite, OneCallResolvesANameOnceUntilAnIdrelMdChanges) {
  dir.write("projects/web/idrel.md", "---\nid: web\ntitle: Site\n---\n");
  dir.write("projects/shop/idrel.md", "---\nid: shop\ntitle: Shop\n---\n");
  {
    const IdrelNameScope call(*engine);
    ASSERT_EQ(resolve_idrel(*engine, " Site ").value().id, "web");
    // An edit the call does not make is not seen while the call lasts...
    dir.write("projects/web/idrel.md", "---\nid: web\ntitle: Elsewhere\n---\n");
    EXPECT_EQ(resolve_idrel(*engine, "Site").value().id, "web");
    // ...but its own write of an idrel.md is: the title moves to the other Idrel.
    ASSERT_TRUE(write({{"projects/shop/idrel.md", "---\nid: shop\ntitle: Site\n---\n"}}));
    EXPECT_EQ(resolve_idrel(*engine, "Site").value().id, "shop");
    // A write of any other file keeps what was found.
    ASSERT_TRUE(write({{"projects/web/b.md", "new b\n"}}));
    dir.write("projects/shop/idrel.md", "---\nid: shop\ntitle: Gone\n---\n");
    EXPECT_EQ(resolve_idrel(*engine, "Site").value().id, "shop");
  }
  // Outside a call every lookup reads the folder.
  EXPECT_FALSE(engine->call_idrels);
  EXPECT_FALSE(resolve_idrel(*engine, "Site"));
  EXPECT_EQ(resolve_idrel(*engine, "Elsewhere").value().id, "web");
}

}  // namespace
}  // namespace ulvane
