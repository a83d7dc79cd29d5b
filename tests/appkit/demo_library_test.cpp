/*
 * Builds the demo Library in temporary folders under a fixed clock and checks its files, activity
 * log and git history. The helpers flatten a whole Library into one text with the changing undo
 * ids masked, so that two builds, or a build and the stored golden text, can be compared as
 * strings. Other tests check when a build is skipped, and what stays on disk and what the error
 * says when a lock, a refused write or a blocked styles file stops it. Most of them also check
 * that the lock is free afterwards.
 */
#include "appkit/demo_library.hpp"

#include <git2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/access/core.hpp"
#include "platform/lock_probe.hpp"
#include "support/access_child.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/pipe_fixtures.hpp"

namespace fs = std::filesystem;

namespace ulvane {
namespace {

// The build takes the present time from this function, so the dates that depend on it are the same
// on each run.
DemoOptions fixed_now() {
  DemoOptions o;
  o.now = [] { return *parse_rfc3339("2026-12-01T12:00:00+01:00"); };
  return o;
}

std::string mask_undo_ids(const std::string& text) {
  // The word boundaries limit the match to runs of exactly 12 hex digits; part of a longer hash is
  // left as it is.
  static const std::regex undo_id("\\b[0-9a-f]{12}\\b");
  return std::regex_replace(text, undo_id, "<undo>");
}

// Every file under projects/ and bots/ with its bytes, in path order.
std::map<std::string, std::string> library_files(const fs::path& lib) {
  std::map<std::string, std::string> files;
  for (const char* top : {"projects", "bots"}) {
    // Iterating over a folder that doesn't exist would throw, so a Library without it just adds no
    // files.
    if (!fs::exists(lib / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(lib / top)) {
      if (e.is_regular_file()) files[fs::relative(e.path(), lib).generic_string()] = testing::read_file_bytes(e.path());
    }
  }
  return files;
}

struct CommitText {
  std::string text;  // subject, body and trailers (undo ids masked), author, time, offset, paths
  std::string tree;
};

// The Library's history, oldest commit first.
std::vector<CommitText> history_commits(const fs::path& lib) {
  // libgit2 must be initialised before any other call to it; the calls are counted, so repeating
  // this for each history is fine.
  git_libgit2_init();
  std::vector<CommitText> out;
  git_repository* repo = nullptr;
  // A Library without a history repository gives an empty list, not a failure.
  if (git_repository_open_bare(&repo, (lib / ".ulvane" / "history").c_str()) != 0) return out;
  git_revwalk* walk = nullptr;
  git_revwalk_new(&walk, repo);
  // Topological order puts children before parents; reversed, it gives each parent before its
  // children, even where commit times are out of order.
  git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
  git_revwalk_push_head(walk);
  git_oid id;
  while (git_revwalk_next(&id, walk) == 0) {
    git_commit* commit = nullptr;
    git_commit_lookup(&commit, repo, &id);
    const git_signature* author = git_commit_author(commit);
    git_tree* tree = nullptr;
    git_commit_tree(&tree, commit);
    // Stays null for the first commit, and libgit2 treats a null tree as empty, so all of that
    // commit's files are listed as added.
    git_tree* parent_tree = nullptr;
    if (git_commit_parentcount(commit) > 0) {
      git_commit* parent = nullptr;
      git_commit_parent(&parent, commit, 0);
      git_commit_tree(&parent_tree, parent);
      // The tree taken from the parent is an object of its own and stays valid after the parent is
      // freed.
      git_commit_free(parent);
    }
    git_diff* diff = nullptr;
    git_diff_tree_to_tree(&diff, repo, parent_tree, tree, nullptr);
    std::string paths;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
      paths += fmt::format("  {}\n", git_diff_get_delta(diff, i)->new_file.path);
    }
    CommitText c;
    // The offset is in minutes with its sign forced, so +01:00 prints as +60 and -05:00 as -300.
    c.text = fmt::format("{}author: {} <{}> {} {:+d}\npaths:\n{}", mask_undo_ids(git_commit_message(commit)),
                         author->name, author->email, author->when.time, author->when.offset, paths);
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, git_tree_id(tree));
    // A tree id is a hash of the folder's contents, so equal ids mean equal files at that commit.
    // It is kept apart from the text and compared directly between two builds.
    c.tree = hex;
    out.push_back(std::move(c));
    git_diff_free(diff);
    git_tree_free(parent_tree);
    git_tree_free(tree);
    git_commit_free(commit);
  }
  git_revwalk_free(walk);
  git_repository_free(repo);
  return out;
}

// Joins the files, styles, activity log and commits under "====" headings, so that a mismatch
// shows which part differs. Undo ids are masked in the log and the commit messages, not in the
// project files.
std::string build_text(const fs::path& lib) {
  std::string out;
  for (const auto& [path, bytes] : library_files(lib)) out += fmt::format("==== {}\n{}\n", path, bytes);
  out += "==== .ulvane/styles.json\n" + testing::read_file_bytes(lib / ".ulvane" / "styles.json") + "\n";
  out += "==== .ulvane/activity.log\n" + mask_undo_ids(testing::read_file_bytes(lib / ".ulvane" / "activity.log"));
  for (const auto& c : history_commits(lib)) out += "==== commit\n" + c.text;
  return out;
}

void expect_golden(const std::string& text) {
  const fs::path file = fs::path(ULVANE_FIXTURES) / "demo-golden" / "build.txt";
  // With this variable set, the golden file is rewritten and nothing is compared, so such a run
  // passes whatever the build made.
  if (std::getenv("ULVANE_WRITE_GOLDEN")) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, testing::read_file_bytes(file));
}

bool lock_free(const fs::path& lib) {
  // A lock file that was never made counts as free; otherwise the probe decides.
  return !fs::exists(lib / ".ulvane" / "lock") || platform::probe_file_lock(lib / ".ulvane" / "lock");
}

class DemoLibraryTest : public ::testing::Test {
 protected:
  testing::PipeSandbox box_;
  // Taken from box_, so it must stay declared after it.
  fs::path lib_ = box_.lib;
};

TEST_F(DemoLibraryTest, GoldenBuildSameInTwoFoldersAndARerunChangesNothing) {
  ASSERT_EQ(build_demo_library(lib_, fixed_now()), (std::expected<void, std::string>{}));
  EXPECT_TRUE(lock_free(lib_));
  const std::string text = build_text(lib_);
  expect_golden(text);

  // A second folder with the same clock must give the same bytes and trees, which shows that the
  // Library's own path doesn't leak into its contents.
  const fs::path other = box_.tmp / "other";
  ASSERT_TRUE(build_demo_library(other, fixed_now()));
  EXPECT_EQ(library_files(other), library_files(lib_));
  EXPECT_EQ(build_text(other), text);
  const auto a = history_commits(lib_), b = history_commits(other);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].tree, b[i].tree) << "commit " << i;

  // The projects folder now holds entries, so this call succeeds without writing: even the log and
  // history stay the same.
  ASSERT_TRUE(build_demo_library(lib_, fixed_now()));
  EXPECT_EQ(build_text(lib_), text);
  EXPECT_TRUE(lock_free(lib_));
}

TEST_F(DemoLibraryTest, ScriptedDatesAndTheLiveLease) {
  ASSERT_TRUE(build_demo_library(lib_, fixed_now()));
  const auto files = library_files(lib_);
  EXPECT_EQ(files.size(), 44u);
  const std::string tasks = files.at("projects/velmar-3d-studio/tasks.md");
  // The claim runs until 24 hours after the fixed time of 2026-12-01 12:00, so this date moves
  // with the clock, while the done date of T-004 is scripted.
  EXPECT_NE(tasks.find("T-001 Rebuild head at true scale against the full-body ref · p1 · claimed: cursor until "
                       "2026-12-02 12:00"),
            std::string::npos)
      << tasks;
  EXPECT_NE(tasks.find("T-004 Export head v3 as GLB for the web viewer · p3 · done 2026-11-18 by cursor"),
            std::string::npos);
  const std::string inbox = files.at("projects/recipe-box/inbox.md");
  for (const char* note : {"Maybe use SQLite FTS for ingredient search", "Tag recipes by season"}) {
    EXPECT_NE(inbox.find(note), std::string::npos) << note;
  }
  const std::string activity = testing::read_file_bytes(lib_ / ".ulvane" / "activity.log");
  // Eleven notes, two minutes apart from 11:04 to 11:24; the minute is padded to two digits to
  // match the timestamp.
  for (int minute = 4; minute <= 24; minute += 2) {
    EXPECT_NE(activity.find(fmt::format("\"at\":\"2026-11-24T11:{:02}:00-05:00\",\"bot\":\"Cursor\",\"idrel\":"
                                        "\"recipe-box\",\"tool\":\"idrel_note\"",
                                        minute)),
              std::string::npos)
        << minute;
  }
  EXPECT_NE(files.at("projects/ulvane/log/2026-11.md").find("grok-bot-remote · did · Saved the bridge questions"), std::string::npos);
  EXPECT_TRUE(files.contains("projects/velmar-3d-studio/log/2026-10.md"));
  // Each commit is dated by its own writes, whichever later write made it: the build's real time
  // (2026-12-01T12:00:00+01:00) only on the live claim, the hand-off at its scripted 08:40.
  for (const auto& c : history_commits(lib_)) {
    const bool live_claim = c.text.starts_with("task_claim velmar-3d-studio: T-001");
    // Checked in both directions: the build's time must be on the live claim and on no other
    // commit. 1796122800 is 11:00 UTC, which is 12:00 at +60 minutes.
    EXPECT_EQ(c.text.find(" 1796122800 +60\n") != std::string::npos, live_claim) << c.text;
    if (c.text.starts_with("idrel_handoff velmar-3d-studio:")) {
      // 1795527600 is 13:40 UTC on 2026-11-24, which is 08:40 at -300 minutes.
      EXPECT_NE(c.text.find("author: Claude Code <claude-code> 1795527600 -300\n"), std::string::npos) << c.text;
    }
  }
}

TEST_F(DemoLibraryTest, AProjectsFolderHoldingAnythingIsLeftAlone) {
  // A trailing slash makes the entry a folder, otherwise a file is written. Even an empty folder
  // inside projects is enough to stop the build.
  for (const char* entry : {"projects/empty-folder/", "projects/stray.txt"}) {
    testing::TempDir tmp;
    const fs::path lib = tmp / "lib";
    if (std::string_view(entry).ends_with('/')) {
      fs::create_directories(lib / entry);
    } else {
      tmp.write(std::string("lib/") + entry, "x");
    }
    ASSERT_TRUE(build_demo_library(lib, fixed_now())) << entry;
    // The build reports success when it leaves a Library alone, so the absent state folder is what
    // shows that nothing was written.
    EXPECT_FALSE(fs::exists(lib / ".ulvane")) << entry;
  }
}

// The counterpart of the test above: the folders existing doesn't stop the build, only something
// inside projects does.
TEST_F(DemoLibraryTest, EmptyProjectsBesideAStateFolderIsBuilt) {
  fs::create_directories(lib_ / "projects");
  fs::create_directories(lib_ / ".ulvane");
  ASSERT_TRUE(build_demo_library(lib_, fixed_now()));
  EXPECT_EQ(library_files(lib_).size(), 44u);
}

TEST_F(DemoLibraryTest, AHeldLockEndsTheBuildAtItsFirstWrite) {
  // The holder serves its pipe where the build never looks; the build opens no pipe anyway.
  testing::ChildProcess holder({testing::test_program("library_holder"), lib_.string()},
                               {"ULVANE_PIPE_DIR=" + (box_.tmp / "elsewhere").string()});
  // Waiting for the reply makes sure that the holder is up and has the lock before the build
  // starts.
  holder.write_line("mode");
  ASSERT_TRUE(holder.read_line());
  auto built = build_demo_library(lib_, fixed_now());
  ASSERT_FALSE(built);
  // The error names the scripted step: "demo", the tool, its arguments as compact JSON with sorted
  // keys, then the reason.
  EXPECT_EQ(built.error(),
            "demo idrel_create {\"folder\":\"~/Projects/velmar-3d\",\"goal\":\"Original 3D Velmar and a studio set for "
            "long-form shows.\",\"title\":\"Velmar 3D Studio\"}: " +
                std::string(kReadOnlyText));
  // The holder must have exited before the lock is probed, or its own hold could still be seen.
  holder.write_line("quit");
  ASSERT_TRUE(holder.read_line());
  ASSERT_TRUE(holder.wait());
  EXPECT_TRUE(lock_free(lib_));
  EXPECT_FALSE(fs::exists(lib_ / "projects" / "velmar-3d-studio"));
}

TEST_F(DemoLibraryTest, AFailedWriteMidScriptKeepsWhatCameBefore) {
  DemoOptions options = fixed_now();
  // Refuses just the file step for paths under home-lab/workflows; returning nullopt lets each
  // other step go on.
  options.fault = [](std::string_view step, std::string_view path) -> std::optional<CoreError> {
    if (step == "file" && path.find("home-lab/workflows") != std::string_view::npos) {
      return disk_error("the test refuses this file");
    }
    return std::nullopt;
  };
  auto built = build_demo_library(lib_, options);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().starts_with("demo idrel_write {\"content\":\"---\\ntriggers: [backup, snapshot, archive "
                                        "drive]\\n"))
      << built.error();
  EXPECT_NE(built.error().find("\"idrel\":\"home-lab\",\"path\":\"workflows/back-up-projects.md\"}: Disk error: the "
                               "test refuses this file."),
            std::string::npos)
      << built.error();
  EXPECT_TRUE(lock_free(lib_));
  // The script had already created home-lab when its workflow was refused, so that project is on
  // disk too, while recipe-box comes later and was never started.
  for (const char* id : {"velmar-3d-studio", "ulvane", "old-circuits-channel", "y2k-reloaded", "home-lab"}) {
    EXPECT_TRUE(fs::exists(lib_ / "projects" / id / "idrel.md")) << id;
  }
  EXPECT_FALSE(fs::exists(lib_ / "projects" / "recipe-box"));
  // The next start keeps the partial demo as it is.
  const auto before = library_files(lib_);
  ASSERT_TRUE(build_demo_library(lib_, fixed_now()));
  EXPECT_EQ(library_files(lib_), before);
}

TEST_F(DemoLibraryTest, AStylesFileThatIsAFolderGivesItsErrorAlone) {
  // A folder at this path means that the styles can't be written as a file.
  fs::create_directories(lib_ / ".ulvane" / "styles.json");
  auto built = build_demo_library(lib_, fixed_now());
  ASSERT_FALSE(built);
  // The styles are not written by a scripted tool call, so their error has no "demo" prefix with
  // tool and arguments. The inbox checked below shows that the projects were made before this
  // failure.
  EXPECT_FALSE(built.error().starts_with("demo ")) << built.error();
  EXPECT_NE(built.error().find("styles.json"), std::string::npos) << built.error();
  EXPECT_TRUE(lock_free(lib_));
  EXPECT_TRUE(fs::exists(lib_ / "projects" / "recipe-box" / "inbox.md"));
}

TEST(DemoWorkflowText, NoBlankLine) {
  // Triggers go in as given between brackets, steps are numbered from 1 and notes become dashes.
  // The exact comparison also proves that no blank line separates the sections.
  const DemoWorkflow w{"x", "Export a model", "glb, gltf", {"Apply", "Export"}, {"Watch out"}};
  EXPECT_EQ(demo_workflow_text(w), "---\ntriggers: [glb, gltf]\n---\n# Export a model\n## Steps\n1. Apply\n2. Export\n"
                                   "## Notes\n- Watch out\n");
}

}  // namespace
}  // namespace ulvane
