#include "core/store/history.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "core/store/git_blob_id.hpp"
#include "core/store/history_packs.hpp"
#include "core/store/history_walk.hpp"
#include "support/git_tool.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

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

// The files of the object store: loose objects and pack indexes.
struct StoreFiles {
  int loose = 0, packs = 0, temporary = 0;
};
StoreFiles store_files(const TempDir& lib) {
  namespace fs = std::filesystem;
  StoreFiles out;
  const fs::path objects = lib.path() / ".ulvane" / "history" / "objects";
  for (const auto& e : fs::recursive_directory_iterator(objects)) {
    if (!e.is_regular_file()) continue;
    const std::string folder = e.path().parent_path().filename().string();
    if (folder.size() == 2) ++out.loose;
    if (e.path().extension() == ".idx") ++out.packs;
    if (e.path().filename().string().starts_with("pack_git2_")) ++out.temporary;
  }
  return out;
}

// The objects the packs' indexes list, all packs together.
size_t packed_objects(const TempDir& lib) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(lib.path() / ".ulvane" / "history" / "objects" / "pack")) {
    if (e.path().extension() != ".idx") continue;
    std::ifstream in(e.path(), std::ios::binary);
    unsigned char count[4];
    in.seekg(8 + 255 * 4);
    in.read(reinterpret_cast<char*>(count), 4);
    n += (size_t{count[0]} << 24) | (size_t{count[1]} << 16) | (size_t{count[2]} << 8) | count[3];
  }
  return n;
}

// A commit's pack holds what the commit made, not the rest of the tree: in a Library of many
// Idrels, a change to one file packs its blob, the trees on its path and the commit.
TEST_F(HistoryTest, ACommitPacksOnlyTheObjectsItMakes) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(fmt::format("projects/p{:02}/idrel.md", i));
    lib.write(paths.back(), fmt::format("Idrel {}", i));
  }
  ASSERT_TRUE(commit(paths, "Bot"));
  const size_t before = packed_objects(lib);
  EXPECT_GE(before, 40u + 40u + 3u);
  lib.write("projects/p07/idrel.md", "Idrel 7, changed");
  ASSERT_TRUE(commit({"projects/p07/idrel.md"}, "Bot"));
  // The blob; the trees of p07, projects and the root; the commit.
  EXPECT_EQ(packed_objects(lib) - before, 5u);
  EXPECT_EQ(history->history_file_at_head("projects/p07/idrel.md"), std::optional<std::string>("Idrel 7, changed"));
  EXPECT_EQ(history->history_file_at_head("projects/p08/idrel.md"), std::optional<std::string>("Idrel 8"));
}

// Every commit lands as one pack and HEAD moves after it; everything the history is read for finds
// the packed objects, through this handle, through a new one, and after the packs are folded together.
TEST_F(HistoryTest, CommitsArePacksThatEveryReadFinds) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    lib.write("projects/site/log/2026-12.md", std::string(i + 1, 'a' + i));
    if (i == 2) lib.write("bots/b.md", "b");
    auto c = commit({"projects/site/log/2026-12.md", "bots/b.md"}, fmt::format("Bot {}", i));
    ASSERT_TRUE(c) << c.error().message;
    ids.push_back(*c);
  }
  EXPECT_EQ(store_files(lib).loose, 0);
  EXPECT_EQ(store_files(lib).packs, 5);
  EXPECT_EQ(history_packs(lib.path()).size(), 5u);
  EXPECT_EQ(history->pack_count(), 5u);

  auto check = [&](History& h) {
    SCOPED_TRACE("reads");
    EXPECT_EQ(h.head_commit_id(), ids.back());
    EXPECT_EQ(h.history_file_at_head("projects/site/log/2026-12.md"), std::optional<std::string>("eeeee"));
    auto third = h.history_content(ids[2]);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->author, "Bot 2");
    ASSERT_EQ(third->files.size(), 2u);
    EXPECT_EQ(third->files[0].path, "bots/b.md");
    EXPECT_FALSE(third->files[0].before);
    EXPECT_EQ(third->files[1].before, std::optional<std::string>("bb"));
    EXPECT_EQ(third->files[1].after, std::optional<std::string>("ccc"));
    EXPECT_EQ(h.history_blob(*git_blob_id("dddd")), std::optional<std::string>("dddd"));
    std::vector<std::string> walked;
    ASSERT_TRUE(walk_history(h, [&](const HistoryCommit& c) -> Result<bool> {
      walked.insert(walked.begin(), c.commit);
      return true;
    }));
    EXPECT_EQ(walked, ids);
    EXPECT_TRUE(h.changed_since_head({"projects", "bots"})->empty());
  };
  check(*history);
  {
    auto other = open_history(lib.path(), false);
    ASSERT_TRUE(other);
    check(*other);
  }

  // Below the limit nothing is folded; at it, the small packs become one and reads go on, through
  // this handle until the replaced files go, and through a new one after.
  EXPECT_TRUE(fold_packs(*history, 6).value().empty());
  auto replaced = fold_packs(*history, 5);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->size(), 10u);
  EXPECT_EQ(store_files(lib).packs, 6);
  check(*history);
  history.reset();
  remove_pack_files(*replaced);
  EXPECT_EQ(store_files(lib).packs, 1);
  auto reopened = open_history(lib.path());
  ASSERT_TRUE(reopened);
  history.emplace(std::move(*reopened));
  check(*history);

  // Commits go on on top, and a stored blob sits beside the packs, loose, through the next fold,
  // which takes the new commit's small pack with the folded one.
  auto blob = history->store_blob("kept by the journal");
  ASSERT_TRUE(blob);
  lib.write("projects/site/log/2026-12.md", "f");
  auto next = commit({"projects/site/log/2026-12.md"});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(history->pack_count(), 2u);
  replaced = fold_packs(*history, 2);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->size(), 4u);
  history.reset();
  remove_pack_files(*replaced);
  reopened = open_history(lib.path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->pack_count(), 1u);
  EXPECT_EQ(reopened->head_commit_id(), *next);
  EXPECT_EQ(reopened->history_blob(*blob), std::optional<std::string>("kept by the journal"));
  EXPECT_EQ(reopened->history_content(ids[4])->files.at(0).after, std::optional<std::string>("eeeee"));
}

fs::path repo_of(const TempDir& lib) { return lib.path() / ".ulvane" / "history"; }

// Git itself finds the history whole, with no object nothing refers to and nothing in the pack
// folder that is not a pack.
void expect_git_finds_it_clean(const TempDir& lib) {
  const testing::GitRun fsck = testing::git_fsck(repo_of(lib));
  EXPECT_EQ(fsck.exit_code, 0);
  EXPECT_EQ(fsck.out, "");
  auto counted = testing::git_count_objects(repo_of(lib));
  EXPECT_EQ(counted["garbage"], 0);
  EXPECT_EQ(counted["count"], 0);  // no loose objects
}

// Every commit from HEAD down with the log it holds; each must read.
std::vector<std::string> logs_of_every_commit(History& h, const std::string& path) {
  std::vector<std::string> logs;
  EXPECT_TRUE(walk_history(h, [&](const HistoryCommit& c) -> Result<bool> {
    auto change = h.history_content(c.commit);
    if (!change) return true;  // the first commit
    for (const HistoryFileChange& f : change->files) {
      if (f.path == path) logs.push_back(f.after.value_or(""));
    }
    return true;
  }));
  return logs;
}

// One log line of about 160 characters.
std::string log_line(int i) {
  return fmt::format("- 10:{:02} Entry {:04}: {}\n", i % 60, i, std::string(140, 'a' + i % 26));
}

const char* const kLogPath = "projects/site/log/2026-12.md";

// Appends `n` lines to `log` at kLogPath, one commit each.
void commit_log_lines_to(TempDir& lib, History& history, std::string& log, int n) {
  for (int i = 0; i < n; ++i) {
    log += log_line(i);
    lib.write(kLogPath, log);
    ASSERT_TRUE(history.commit_paths({kLogPath}, "Bot", "bot", kMessage, 1765000000, 0));
  }
}

// The first commit of a new Library is tiny, one-file commits are small, and a growing log makes each
// later pack larger: folding at the writer's limit brings the packs down every time, the tiny pack
// goes with the others, and the history ends as few packs, compressed and with deltas, that Git
// finds whole.
TEST_F(HistoryTest, FoldingConvergesWhateverThePackSizes) {
  lib.write("bots/b.md", "b");
  ASSERT_TRUE(commit({"bots/b.md"}));
  const fs::path tiny = history_packs(lib.path()).at(0).idx;
  const std::string path = "projects/site/log/2026-12.md";
  std::string log;
  std::uintmax_t versions = 0;
  int folds = 0;
  for (int i = 0; i < 100; ++i) {
    if (i % 10 == 9) {
      lib.write("bots/b.md", fmt::format("b{}", i));
      ASSERT_TRUE(commit({"bots/b.md"}));
    } else {
      log += log_line(i);
      versions += log.size();
      lib.write(path, log);
      ASSERT_TRUE(commit({path}));
    }
    if (history->pack_count() < kPackFoldLimit) continue;
    auto replaced = fold_packs(*history, kPackFoldLimit);
    ASSERT_TRUE(replaced) << replaced.error().message;
    ASSERT_FALSE(replaced->empty());
    ++folds;
    history.reset();
    remove_pack_files(*replaced);
    auto reopened = open_history(lib.path());
    ASSERT_TRUE(reopened);
    history.emplace(std::move(*reopened));
    ASSERT_LE(history->pack_count(), kPacksAfterFold) << "fold " << folds;
  }
  EXPECT_GE(folds, 2);
  EXPECT_FALSE(fs::exists(tiny));
  // Folded down to one pack, the history takes a small part of what the log's versions take whole.
  while (history->pack_count() > 1) {
    auto replaced = fold_packs(*history, 2);
    ASSERT_TRUE(replaced && !replaced->empty());
    history.reset();
    remove_pack_files(*replaced);
    auto reopened = open_history(lib.path());
    ASSERT_TRUE(reopened);
    history.emplace(std::move(*reopened));
  }
  EXPECT_LT(history_packs(lib.path()).at(0).bytes * 10, versions);
  expect_git_finds_it_clean(lib);
  const std::vector<std::string> logs = logs_of_every_commit(*history, path);
  EXPECT_EQ(logs.size(), 90u);
  EXPECT_EQ(logs.front(), log);
}

// A stop while a fold writes its pack leaves its index without the pack (and the writer's
// temporary file); a stop after the fold, before the packs it replaces are removed, leaves every
// object twice. Neither stops the history opening or hides an object, and the next fold removes
// what the stop left, so Git finds the history clean.
TEST_F(HistoryTest, AStopDuringAFoldIsClearedByTheNextFold) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path = kLogPath;
  std::string log;
  ASSERT_NO_FATAL_FAILURE(commit_log_lines_to(lib, *history, log, 6));
  history.reset();
  EXPECT_EXIT(
      {
        auto h = open_history(lib.path());
        if (!h) std::_Exit(1);
        (void)fold_packs(*h, 2, [](std::string_view at) {
          if (at == "history:after-fold") std::_Exit(86);
        });
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(86), "");
  EXPECT_EQ(history_packs(lib.path()).size(), 7u);
  const fs::path packs = repo_of(lib) / "objects" / "pack";
  const PackFile some = history_packs(lib.path()).at(0);
  const fs::path lone_idx = packs / "pack-0123456789012345678901234567890123456789.idx";
  const fs::path lone_pack = packs / "pack-9876543210987654321098765432109876543210.pack";
  fs::copy_file(some.idx, lone_idx);
  fs::copy_file(fs::path(some.idx).replace_extension(".pack"), lone_pack);
  lib.write(".ulvane/history/objects/pack/pack_git2_XXXXXX", "PACK half");

  std::optional<History> h;
  {
    auto opened = open_history(lib.path());
    ASSERT_TRUE(opened) << opened.error().message;
    h.emplace(std::move(*opened));
  }
  EXPECT_EQ(h->pack_count(), 7u);
  log += log_line(6);
  lib.write(path, log);
  ASSERT_TRUE(h->commit_paths({path}, "Bot", "bot", kMessage, 1765000000, 0));
  EXPECT_EQ(logs_of_every_commit(*h, path).size(), 6u);  // the first commit has no parent to set against
  auto replaced = fold_packs(*h, 2);
  ASSERT_TRUE(replaced) << replaced.error().message;
  h.reset();
  remove_pack_files(*replaced);
  EXPECT_FALSE(fs::exists(lone_idx));
  EXPECT_FALSE(fs::exists(lone_pack));
  EXPECT_EQ(store_files(lib).temporary, 0);
  expect_git_finds_it_clean(lib);
  auto again = open_history(lib.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pack_count(), 1u);
  const std::vector<std::string> logs = logs_of_every_commit(*again, path);
  ASSERT_EQ(logs.size(), 6u);
  EXPECT_EQ(logs.front(), log);
}

// A fold given up (the holder ending) writes nothing the history would miss and removes nothing;
// the next fold takes the packs it left.
TEST_F(HistoryTest, AFoldGivenUpLeavesTheHistoryWhole) {
  const std::string path = kLogPath;
  std::string log;
  ASSERT_NO_FATAL_FAILURE(commit_log_lines_to(lib, *history, log, 6));
  auto fold = PackFold::start(*history, 2);
  ASSERT_TRUE(fold && *fold);
  (*fold)->stop();
  auto replaced = (*fold)->finish();
  ASSERT_TRUE(replaced) << replaced.error().message;
  if (replaced->empty()) EXPECT_EQ(history_packs(lib.path()).size(), 6u);
  history.reset();
  remove_pack_files(*replaced);
  Result<std::vector<fs::path>> next = std::vector<fs::path>{};
  {
    auto h = open_history(lib.path());
    ASSERT_TRUE(h);
    next = fold_packs(*h, 2);
    ASSERT_TRUE(next) << next.error().message;
  }
  remove_pack_files(*next);
  expect_git_finds_it_clean(lib);
  auto again = open_history(lib.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(logs_of_every_commit(*again, path).size(), 5u);
}

// The files this process has open in the history's pack folder.
size_t open_pack_files(const TempDir& lib) {
  const std::string folder = (repo_of(lib) / "objects" / "pack").string();
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string().starts_with(folder)) ++n;
  }
  return n;
}

// A holder reading an old history of many packs keeps only a few of them open at once, and reads on.
TEST_F(HistoryTest, OpenPackFilesStayBoundedWhateverTheNumberOfPacks) {
  const std::string path = "projects/site/log/2026-12.md";
  std::string log;
  std::vector<std::string> ids;
  for (int i = 0; i < 3 * git::kOpenPackFiles; ++i) {
    log += log_line(i);
    lib.write(path, log);
    auto c = commit({path});
    ASSERT_TRUE(c);
    ids.push_back(*c);
  }
  history.reset();
  auto h = open_history(lib.path());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pack_count(), ids.size());
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 1; i < ids.size(); ++i) {
      auto change = h->history_content(ids[i]);
      ASSERT_TRUE(change) << change.error().message;
      EXPECT_EQ(change->files.at(0).after->size(), change->files.at(0).before->size() + log_line(int(i)).size());
      EXPECT_LE(open_pack_files(lib), static_cast<size_t>(git::kOpenPackFiles));
    }
  }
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
