/*
 * Checks the order, early stop and failure of walk_history on real repositories in a temporary
 * directory. The fixture opens a history and grows it through commit_paths, while the merge test
 * adds its side branch and merge directly with libgit2 in the same repository. Each test then
 * gathers the subjects and the final status through one helper, so it can check what was visited
 * as well as how the walk ended.
 */
#include "core/store/history_walk.hpp"

#include <gtest/gtest.h>

#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

using testing_support::TempDir;

struct Walked {
  Status status;
  std::vector<std::string> subjects;
};

Walked walk(History& history, std::size_t stop_after = 100) {
  Walked w;
  w.status = walk_history(history, [&](const HistoryCommit& c) -> Result<bool> {
    w.subjects.push_back(c.subject);
    // False ends the walk. The subject is stored first, so with stop_after 1 the size is already
    // 1, 1 < 1 is false, and exactly one subject is kept.
    return w.subjects.size() < stop_after;
  });
  return w;
}

class HistoryWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = open_history(lib.path());
    ASSERT_TRUE(h) << h.error().message;
    history.emplace(std::move(*h));
  }
  std::string commit(const std::string& subject) {
    // The same file is overwritten each time, so a new subject is what gives the commit changed
    // content.
    lib.write("projects/site/tasks.md", subject);
    auto id = history->commit_paths({"projects/site/tasks.md"}, "Claude Code", "claude-code",
                                    subject + "\n\nTool: task_add\n", 1765000000, 60);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  git_oid head_oid() {
    git_oid oid{};
    EXPECT_EQ(git_reference_name_to_id(&oid, history->repository(), "HEAD"), 0);
    return oid;
  }
  // Members are destroyed in reverse order, so the history closes before its directory goes.
  TempDir lib;
  std::optional<History> history;
};

TEST_F(HistoryWalk, NewestFirstAndStopsWhenAsked) {
  Walked empty = walk(*history);
  EXPECT_TRUE(empty.status);
  EXPECT_TRUE(empty.subjects.empty());
  for (const char* subject : {"one", "two", "three"}) commit(subject);
  Walked all = walk(*history);
  ASSERT_TRUE(all.status);
  EXPECT_EQ(all.subjects, (std::vector<std::string>{"three", "two", "one"}));
  EXPECT_EQ(walk(*history, 1).subjects, (std::vector<std::string>{"three"}));
}

TEST_F(HistoryWalk, BelowAMergeEveryCommitStillComesAfterItsChildren) {
  commit("one");
  const git_oid one = head_oid();
  commit("two");
  git_repository* repo = history->repository();
  git_commit *base = nullptr, *main_tip = nullptr;
  ASSERT_EQ(git_commit_lookup(&base, repo, &one), 0);
  const git_oid two = head_oid();
  ASSERT_EQ(git_commit_lookup(&main_tip, repo, &two), 0);
  git_tree* tree = nullptr;
  ASSERT_EQ(git_commit_tree(&tree, main_tip), 0);
  git_signature* sig = nullptr;
  ASSERT_EQ(git_signature_new(&sig, "By Hand", "hand@example.invalid", 1765000100, 60), 0);
  git_oid side, merge;
  const git_commit* side_parents[] = {base};
  // The null ref name creates the commit without moving HEAD, which stays on "two".
  ASSERT_EQ(git_commit_create(&side, repo, nullptr, sig, sig, nullptr, "side\n", tree, 1, side_parents), 0);
  git_commit* side_commit = nullptr;
  ASSERT_EQ(git_commit_lookup(&side_commit, repo, &side), 0);
  // libgit2 updates HEAD only if the first parent is its current tip, so main_tip must come first.
  const git_commit* merge_parents[] = {main_tip, side_commit};
  ASSERT_EQ(git_commit_create(&merge, repo, "HEAD", sig, sig, nullptr, "merge\n", tree, 2, merge_parents), 0);
  for (git_commit* c : {base, main_tip, side_commit}) git_commit_free(c);
  git_tree_free(tree);
  git_signature_free(sig);
  commit("after");

  Walked all = walk(*history);
  ASSERT_TRUE(all.status) << all.status.error().message;
  // "two" and "side" fill places 2 and 3; neither descends from the other, so their order is left
  // open.
  ASSERT_EQ(all.subjects.size(), 5u);
  EXPECT_EQ(all.subjects[0], "after");
  EXPECT_EQ(all.subjects[1], "merge");
  EXPECT_EQ(all.subjects[4], "one");
}

TEST_F(HistoryWalk, AMissingCommitIsAnErrorNeverAShorterList) {
  for (const char* subject : {"one", "two", "three"}) commit(subject);
  git_commit* head = nullptr;
  const git_oid oid = head_oid();
  ASSERT_EQ(git_commit_lookup(&head, history->repository(), &oid), 0);
  // Copied by value, because the returned pointer belongs to the commit freed next.
  const git_oid parent = *git_commit_parent_id(head, 0);
  git_commit_free(head);
  // Closed before the pack is deleted, so the walk below reads through a freshly opened
  // repository.
  history.reset();
  // Each commit is a pack of its own: the one whose index lists the parent goes.
  const std::string raw(reinterpret_cast<const char*>(parent.id), GIT_OID_RAWSZ);
  std::vector<std::filesystem::path> holding;
  for (const auto& e : std::filesystem::directory_iterator(lib.path() / ".ulvane/history/objects/pack")) {
    const std::string rel = std::filesystem::relative(e.path(), lib.path()).string();
    if (e.path().extension() == ".idx" && lib.read(rel).find(raw) != std::string::npos) holding.push_back(e.path());
  }
  ASSERT_EQ(holding.size(), 1u);
  std::filesystem::path pack = holding[0];
  std::filesystem::remove(holding[0]);
  std::filesystem::remove(pack.replace_extension(".pack"));
  auto reopened = open_history(lib.path());
  // Opening still succeeds with "two" gone; the loss shows only when the walk goes past "three".
  ASSERT_TRUE(reopened);
  Walked broken = walk(*reopened);
  ASSERT_FALSE(broken.status);
  EXPECT_EQ(broken.status.error().kind, ErrorKind::internal);
  EXPECT_TRUE(broken.status.error().message.starts_with("History error: ")) << broken.status.error().message;
  EXPECT_TRUE(broken.status.error().message.ends_with(".")) << broken.status.error().message;
}

}  // namespace
}  // namespace ulvane
