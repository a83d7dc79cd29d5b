#include "core/store/history.hpp"

#include <gtest/gtest.h>

#include "core/store/git_blob_id.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

const char* const kMessage =
    "idrel_log site: log line\n\nBot: Claude Code\nIdrel: site\nTool: idrel_log\n"
    "Paths: projects/site/log/2026-12.md, projects/site/tasks.md\nUndo-Ids: 0123456789ab\n";

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = open_history(lib.path());
    ASSERT_TRUE(h) << h.error().message;
    history.emplace(std::move(*h));
  }
  Result<std::string> commit(const std::vector<std::string>& paths, std::string name = "Claude Code") {
    return history->commit_paths(paths, name, "claude-code", kMessage, 1765000000, 60);
  }
  TempDir lib;
  std::optional<History> history;
};

TEST_F(HistoryTest, FreshRepositoryIsBareAndEmpty) {
  const auto dir = lib.path() / ".ulvane" / "history";
  EXPECT_TRUE(std::filesystem::exists(dir / "HEAD"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index"));
  EXPECT_TRUE(git_repository_is_bare(history->repository()) == 0);  // work tree set for this handle only
  EXPECT_FALSE(history->head_commit_id());
  auto changed = history->changed_since_head({"projects", "bots"});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->empty());

  // Reopening finds the same repository; a read-only open never creates one.
  history.reset();
  auto again = open_history(lib.path());
  ASSERT_TRUE(again);
  TempDir other;
  EXPECT_FALSE(open_history(other.path(), false));
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".ulvane"));
}

TEST_F(HistoryTest, BatchesBecomeCommitsWithMessageAndContents) {
  lib.write("projects/site/tasks.md", "## Open\n- [ ] T-001 a\n");
  lib.write("projects/site/log/2026-12.md", "- line\r\n");
  auto first = commit({"projects/site/tasks.md", "projects/site/log/2026-12.md", "projects/site/ghost.md"});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 12u);
  EXPECT_EQ(history->head_commit_id(), *first);
  EXPECT_EQ(history->history_file_at_head("projects/site/log/2026-12.md"), std::optional<std::string>("- line\r\n"));
  EXPECT_FALSE(history->history_file_at_head("projects/site/ghost.md"));
  auto root = history->history_content(*first);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind, ErrorKind::refused);
  EXPECT_EQ(root.error().message, "That is the first change in the library; there is nothing before it.");

  lib.write("projects/site/tasks.md", "## Open\n- [ ] T-001 b\n");
  std::filesystem::remove(lib.path() / "projects/site/log/2026-12.md");
  lib.write("bots/claude-code.md", "---\nidrels: {site: read-write}\n---\n");
  auto second = commit({"projects/site/tasks.md", "projects/site/log/2026-12.md", "bots/claude-code.md"});
  ASSERT_TRUE(second);

  auto change = history->history_content("  " + *second + "\n");
  ASSERT_TRUE(change) << change.error().message;
  EXPECT_EQ(change->commit, *second);
  EXPECT_EQ(change->author, "Claude Code");
  EXPECT_EQ(change->message, kMessage);
  EXPECT_EQ(change->summary, "idrel_log site: log line");
  EXPECT_EQ(change->time, 1765000000);
  EXPECT_EQ(change->offset_minutes, 60);
  ASSERT_EQ(change->files.size(), 3u);
  EXPECT_EQ(change->files[0].path, "bots/claude-code.md");
  EXPECT_FALSE(change->files[0].before);
  EXPECT_EQ(change->files[1].path, "projects/site/log/2026-12.md");
  EXPECT_EQ(change->files[1].before, std::optional<std::string>("- line\r\n"));
  EXPECT_FALSE(change->files[1].after);
  EXPECT_EQ(change->files[2].after, std::optional<std::string>("## Open\n- [ ] T-001 b\n"));

  // The same list again with nothing changed still makes a commit, with the same tree.
  auto third = commit({"projects/site/tasks.md"});
  ASSERT_TRUE(third);
  auto same = history->history_content(*third);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->files.empty());
}

TEST_F(HistoryTest, AuthorNamesAreMadeSafeForGit) {
  lib.write("projects/a/x.md", "x");
  struct Case {
    std::string name, author;
  } cases[] = {
      {"Tom <dev>", "Tom dev"},
      {"Eve\nBot: Ulvane\n", "Eve Bot: Ulvane"},
      {"<>\t", "claude-code"},  // nothing left: the e-mail text (the bot's slug)
      {"Zoë", "Zoë"},
  };
  for (const Case& c : cases) {
    auto id = commit({"projects/a/x.md"}, c.name);
    ASSERT_TRUE(id) << c.name << ": " << id.error().message;
    git_object* obj = nullptr;
    ASSERT_EQ(git_revparse_single(&obj, history->repository(), "HEAD"), 0);
    git::Object o(obj);
    EXPECT_EQ(git_commit_author(reinterpret_cast<git_commit*>(o.get()))->name, c.author);
    EXPECT_EQ(git_commit_message(reinterpret_cast<git_commit*>(o.get())), std::string(kMessage));
  }
}

TEST_F(HistoryTest, ReadFailuresOtherThanMissingAreErrors) {
  lib.write("projects/a/x.md", "x");
  ASSERT_TRUE(commit({"projects/a/x.md"}));
  const auto head = history->head_commit_id();
  // A folder where the file was: the read fails, but the file is not gone.
  std::filesystem::remove(lib.path() / "projects/a/x.md");
  std::filesystem::create_directory(lib.path() / "projects/a/x.md");
  auto r = commit({"projects/a/x.md"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::internal);
  EXPECT_TRUE(r.error().message.starts_with("History error: cannot read projects/a/x.md: ")) << r.error().message;
  EXPECT_EQ(history->head_commit_id(), head);

  for (const char* bad : {"../outside.md", "projects/../../x.md", "projects//x.md", "/etc/passwd", "other/x.md"}) {
    auto e = commit({bad});
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().message.starts_with("History error: ")) << bad;
  }
  EXPECT_EQ(history->head_commit_id(), head);
}

TEST_F(HistoryTest, ContentLookupErrorsAndBlobs) {
  struct Case {
    std::string id;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"abc", ErrorKind::invalid, "'abc' is not an undo_id."},
      {" abcdefz ", ErrorKind::invalid, "'abcdefz' is not an undo_id."},
      {"1234567", ErrorKind::not_found, "No change with undo_id 1234567."},
  };
  for (const Case& c : cases) {
    auto r = history->history_content(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }

  auto id = history->store_blob(std::string("a\0b", 3));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 40u);
  EXPECT_EQ(history->history_blob(*id), std::optional<std::string>(std::string("a\0b", 3)));
  EXPECT_FALSE(history->history_blob(id->substr(0, 12)));
  EXPECT_FALSE(history->history_blob(std::string(40, 'z')));
  EXPECT_FALSE(history->history_blob(std::string(40, '0')));
  // The open works out the same ids without Git.
  for (const std::string& bytes : {std::string(), std::string("a\0b", 3), std::string(70000, 'x')}) {
    EXPECT_EQ(git_blob_id(bytes), history->store_blob(bytes).value());
  }
}

TEST_F(HistoryTest, ChangedSinceHeadFindsEditsAndDeletions) {
  lib.write("projects/a/x.md", "x");
  lib.write("projects/a/y.md", "y");
  lib.write("bots/b.md", "b");
  ASSERT_TRUE(commit({"projects/a/x.md", "projects/a/y.md", "bots/b.md"}));
  EXPECT_TRUE(history->changed_since_head({"projects", "bots"})->empty());
  lib.write("projects/a/x.md", "edited by hand");
  std::filesystem::remove(lib.path() / "bots/b.md");
  lib.write("projects/a/new.md", "not tracked");
  EXPECT_EQ(*history->changed_since_head({"projects", "bots"}),
            (std::vector<std::string>{"bots/b.md", "projects/a/x.md"}));
  EXPECT_EQ(*history->changed_since_head({"projects"}), (std::vector<std::string>{"projects/a/x.md"}));
  EXPECT_TRUE(history->changed_since_head({"proj"})->empty());

  // Ids the caller already has stand for the files: no second read, and a stale id is believed.
  const BlobIds read = {{"projects/a/x.md", *git_blob_id("x")}, {"projects/a/y.md", *git_blob_id("edited")}};
  EXPECT_EQ(*history->changed_since_head({"projects"}, &read), (std::vector<std::string>{"projects/a/y.md"}));
}

// Keeps listings in memory and counts what the History asks of it.
class MemoryListings : public TreeListingCache {
 public:
  std::optional<TreeListing> kept_listing(std::string_view tree, std::string_view tops) override {
    ++asked;
    if (kept && kept->tree == tree && kept->tops == tops) return kept;
    return std::nullopt;
  }
  void keep_listing(const TreeListing& listing) override {
    ++handed;
    kept = listing;
  }
  std::optional<TreeListing> kept;
  int asked = 0, handed = 0;
};

// The cached listing answers exactly what walking HEAD's tree answers, for as long as HEAD names that
// tree; a commit that changes the tree brings a fresh listing.
TEST_F(HistoryTest, ChangedSinceHeadListsEachTreeOnceThroughItsCache) {
  lib.write("projects/a/x.md", "x");
  lib.write("projects/a/y.md", "y");
  lib.write("bots/b.md", "b");
  ASSERT_TRUE(commit({"projects/a/x.md", "projects/a/y.md", "bots/b.md"}));
  MemoryListings cache;
  const std::vector<std::string> tops = {"projects", "bots"};
  EXPECT_TRUE(history->changed_since_head(tops, nullptr, &cache)->empty());
  ASSERT_EQ(cache.handed, 1);
  EXPECT_EQ(cache.kept->tops, "projects\nbots");
  EXPECT_EQ(cache.kept->blobs.size(), 3u);

  lib.write("projects/a/x.md", "edited by hand");
  std::filesystem::remove(lib.path() / "bots/b.md");
  const BlobIds read = {{"projects/a/y.md", *git_blob_id("edited")}};
  for (const BlobIds* on_disk : {static_cast<const BlobIds*>(nullptr), &read}) {
    EXPECT_EQ(*history->changed_since_head(tops, on_disk, &cache), *history->changed_since_head(tops, on_disk));
  }
  EXPECT_EQ(cache.handed, 1);  // the tree was not walked again
  EXPECT_EQ(*history->changed_since_head({"projects"}, nullptr, &cache), (std::vector<std::string>{"projects/a/x.md"}));
  EXPECT_EQ(cache.handed, 2);  // other tops, other listing

  // A new commit of the same bytes keeps the tree, and so the listing; new bytes make a new tree.
  lib.write("projects/a/x.md", "x");
  ASSERT_TRUE(commit({"projects/a/x.md"}));
  const std::string tree_before = cache.kept->tree;
  EXPECT_EQ(*history->changed_since_head({"projects"}, nullptr, &cache), std::vector<std::string>{});
  EXPECT_EQ(cache.handed, 2);
  lib.write("projects/a/x.md", "x2");
  ASSERT_TRUE(commit({"projects/a/x.md", "bots/b.md"}));
  lib.write("projects/a/x.md", "x3");
  EXPECT_EQ(*history->changed_since_head(tops, nullptr, &cache), (std::vector<std::string>{"projects/a/x.md"}));
  EXPECT_EQ(cache.handed, 3);
  EXPECT_NE(cache.kept->tree, tree_before);
  EXPECT_EQ(cache.kept->blobs.size(), 2u);  // bots/b.md left the tree with its commit
}

TEST(CommitTrailer, ReadsTheFirstMatchingLine) {
  const std::string msg = "subject\n\nbody Idrel: no\nIdrel: -\r\nTools: x\nTool:  a, b  \nPaths: \nTool: later\n";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Idrel", "-"}, {"Tool", "a, b"}, {"Paths", ""}, {"Bot", std::nullopt}, {"subject", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(commit_trailer(msg, c.key), c.value) << c.key;
}

}  // namespace
}  // namespace ulvane
