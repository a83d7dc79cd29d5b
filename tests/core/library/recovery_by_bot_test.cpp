// Three bots writing in turn, the process stopped dead while their closed batches wait for the group
// commit, or once Git holds that commit and before the journal learns it. The Library opened again
// has, as the real git program reads it, each bot's run as the commit the writer would have made,
// under that bot's name, and every answered write in exactly one commit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "core/base/text.hpp"
#include "platform/child_process.hpp"
#include "support/crash_library.hpp"
#include "support/store_temp_dir.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using testing::kCrashExit;

// `git log` of the Library's history, oldest first, one commit per "\x1e"-ended record.
std::vector<std::string> git_log(const fs::path& library, const std::string& format) {
  auto git = platform::ChildProcess::spawn({"git", "--git-dir=" + (library / ".ulvane" / "history").string(), "log",
                                            "--reverse", "--format=" + format + "%x1e"});
  EXPECT_TRUE(git) << "git did not start";
  if (!git) return {};
  git->close_input();
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(git->output_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  std::vector<std::string> records;
  for (std::string_view r : split_parts(out, '\x1e')) {
    r = trim_white_space(r);
    if (!r.empty()) records.emplace_back(r);
  }
  return records;
}

// Runs of two writes, the three bots in turn: seven runs, six of them closed and waiting at the end.
std::string bot_of(int n) { return fmt::format("Bot {}", static_cast<char>('A' + (n / 2) % 3)); }
constexpr int kWrites = 14;

AccessOptions patient(AccessOptions o) {
  o.engine.batch_window = std::chrono::hours(1);  // the batches wait for the stop, not for the clock
  return o;
}

// The writes of every case, answered undo ids one per line in `answered`; with `flush`, the waiting
// batches are then committed.
void write_in_turn(const fs::path& library, AccessOptions options, const fs::path& answered, bool flush) {
  auto core = open_library(library, std::move(options));
  if (!core) std::_Exit(1);
  std::ofstream out(answered);
  for (int i = 0; i < kWrites; ++i) {
    auto r = submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", fmt::format("Entry {}.", i)}},
                         caller_new(bot_of(i)));
    if (r) out << (*r)["undo_id"].get<std::string>() << std::endl;
  }
  if (flush) (void)submit_history_flush(**core);
}

TEST(RecoveryByBot, EachBotsRunIsItsOwnCommitOnce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // What the writer itself commits when nothing stops it: the commits recovery must make alike.
  testing_support::TempDir reference;
  testing::create_site(reference.path());
  if (HasFatalFailure()) return;
  write_in_turn(reference.path(), patient(testing::fast_access_options()), reference / "answered.txt", true);
  const std::string shown = "%an <%ae>%n%B";
  std::vector<std::string> expected;
  for (const std::string& commit : git_log(reference.path(), shown)) {
    // Undo ids differ from Library to Library; the rest of each message does not.
    expected.push_back(commit.substr(0, commit.rfind("\nUndo-Ids: ")));
  }
  ASSERT_EQ(expected.size(), 8u);  // the Idrel's creation and the seven runs

  struct Case {
    const char* what;
    std::string point;  // empty: stopped after the last answer
  } cases[] = {{"batches waiting", ""}, {"committed, journal not told", "commit:before-id"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    testing::create_site(dir.path());
    if (HasFatalFailure()) return;
    EXPECT_EXIT(
        {
          write_in_turn(dir.path(), patient(testing::crash_options(c.point.empty() ? "none" : c.point, 1)),
                        dir / "answered.txt", !c.point.empty());
          std::_Exit(kCrashExit);
        },
        ::testing::ExitedWithCode(kCrashExit), "");

    ::testing::internal::CaptureStderr();
    {
      auto core = open_library(dir.path(), testing::fast_access_options());
      ASSERT_TRUE(core);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("recovered 0"), std::string::npos) << err;

    std::vector<std::string> got;
    std::map<std::string, int> commits_of;
    for (const std::string& commit : git_log(dir.path(), shown)) {
      const size_t ids = commit.rfind("\nUndo-Ids: ");
      got.push_back(commit.substr(0, ids));
      const std::string named = commit.substr(ids + 11);
      for (std::string_view id : split_parts(named, ',')) ++commits_of[std::string(trim_white_space(id))];
    }
    EXPECT_EQ(got, expected);
    std::ifstream in(dir / "answered.txt");
    int answered = 0;
    for (std::string id; std::getline(in, id); ++answered) EXPECT_EQ(commits_of[id], 1) << id;
    EXPECT_EQ(answered, kWrites);
    EXPECT_EQ(git_log(dir.path(), "%H").size(), expected.size());
    // Settled: the next open finds nothing to recover.
    ::testing::internal::CaptureStderr();
    { ASSERT_TRUE(open_library(dir.path(), testing::fast_access_options())); }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// The journal fails to store a commit once HEAD has moved: the retry stores it alone, and commits
// nothing twice.
TEST(RecoveryByBot, AJournalFailureAfterTheCommitIsRetriedAlone) {
  testing_support::TempDir dir;
  testing::create_site(dir.path());
  if (HasFatalFailure()) return;
  AccessOptions options = patient(testing::fast_access_options());
  int asked = 0;
  // The second batch's commit id fails to reach the journal, once.
  options.engine.fault = [&asked](std::string_view step, std::string_view) -> std::optional<CoreError> {
    if (step == "commit-id" && ++asked == 2) return CoreError::internal("Undo journal error: disk I/O error.");
    return std::nullopt;
  };
  std::vector<std::string> answered;
  {
    auto core = open_library(dir.path(), std::move(options));
    ASSERT_TRUE(core);
    for (int i = 0; i < 6; ++i) {
      auto r = submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", fmt::format("Entry {}.", i)}},
                           caller_new(bot_of(i)));
      ASSERT_TRUE(r) << core_error_display(r.error());
      answered.push_back((*r)["undo_id"].get<std::string>());
    }
    auto failed = submit_history_flush(**core);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Undo journal error: disk I/O error.");
    const size_t after_failure = git_log(dir.path(), "%H").size();
    EXPECT_EQ(after_failure, 4u);  // the three runs are in Git already
    ASSERT_TRUE(submit_history_flush(**core));
    EXPECT_EQ(git_log(dir.path(), "%H").size(), after_failure);
  }
  std::map<std::string, int> commits_of;
  for (const std::string& commit : git_log(dir.path(), "%an%n%B")) {
    const size_t ids = commit.rfind("\nUndo-Ids: ");
    const std::string named = commit.substr(ids + 11);
    for (std::string_view id : split_parts(named, ',')) ++commits_of[std::string(trim_white_space(id))];
  }
  for (const std::string& id : answered) EXPECT_EQ(commits_of[id], 1) << id;
  // Every write knows its commit: the next open has nothing to recover.
  ::testing::internal::CaptureStderr();
  { ASSERT_TRUE(open_library(dir.path(), testing::fast_access_options())); }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ulvane
