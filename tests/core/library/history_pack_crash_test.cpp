// Four bots writing in turn, the process stopped dead around a history commit's pack: before HEAD
// moves, before the journal learns the commit, and between a folded pack and the removal of the packs
// it replaces, and after the answers while the batches the bots' writes closed wait for their group
// commit. The Library opened again as a program opens it has a history that opens and walks, holds
// every write that was answered, a journal whose every text is still at hand (the commit moves its
// writes' texts into its pack), and keeps each commit of a bot's writes that bot's. Whatever reads
// the history sees the waiting batches at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "core/library/engine.hpp"
#include "core/library/history_batch.hpp"
#include "core/store/history_walk.hpp"
#include "support/crash_library.hpp"
#include "support/git_tool.hpp"
#include "support/store_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

using testing::kCrashExit;

Result<Json> on_writer(Core& core, std::function<Result<Json>(Engine&)> op) {
  std::promise<Result<Json>> reply;
  auto answer = reply.get_future();
  EXPECT_TRUE(core.send([&](Engine& engine) { reply.set_value(op(engine)); }));
  return answer.get();
}

// The batches wait for the test, not for the clock.
AccessOptions patient(AccessOptions o) {
  o.engine.batch_window = std::chrono::hours(1);
  return o;
}

// Bot of the nth write: each write another of the four bots.
std::string bot_in_turn(int n) { return fmt::format("Bot {}", static_cast<char>('A' + n % 4)); }

// The commits (author, subject), oldest first, the log at HEAD and the journal's writes without one.
Result<Json> history_seen(Core& core) {
  return on_writer(core, [](Engine& e) -> Result<Json> {
    auto h = engine_history(e);
    if (!h) return fail(h.error());
    Json commits = Json::array();
    Status walked = walk_history(**h, [&](const HistoryCommit& hc) -> Result<bool> {
      commits.insert(commits.begin(), Json{hc.author, hc.subject});
      return true;
    });
    if (!walked) return fail(walked.error());
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(e.root() / "projects" / "site" / "log")) {
      const std::string rel = "projects/site/log/" + entry.path().filename().string();
      if (auto bytes = (*h)->history_file_at_head(rel)) log += *bytes;
    }
    auto pending = e.journal->pending_writes();
    if (!pending) return fail(pending.error());
    // Every text of every write the journal holds, as bytes or as a blob the history has.
    int unreadable = 0;
    auto writes = e.journal->database().prepare("SELECT undo_id FROM writes");
    if (!writes) return fail(CoreError::internal(writes.error().text));
    while (true) {
      auto row = writes->step();
      if (!row || *row != sql::Statement::Step::row) break;
      History& history = **h;
      auto changes = e.journal->changes_of(writes->column_bytes(0), [&history](std::string_view id) { return history.history_blob(id); });
      if (!changes) return fail(changes.error());
      for (const JournalChange& c : *changes) {
        if (c.had_before && !c.before && !(c.before_oid && (*h)->history_blob(*c.before_oid))) ++unreadable;
        if (c.has_after && !c.after && !(c.after_oid && (*h)->history_blob(*c.after_oid))) ++unreadable;
      }
    }
    return Json{{"commits", commits}, {"log", log}, {"pending", pending->size()}, {"closed", e.closed_batches.size()},
                {"unreadable", unreadable}};
  });
}

// Bot of the nth write: runs of two writes each, the four bots in turn.
std::string bot_of(int n) { return fmt::format("Bot {}", static_cast<char>('A' + (n / 2) % 4)); }

TEST(HistoryPackCrash, AnsweredWritesSurviveAStopAroundThePack) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string point;
    int nth;
    bool flush_each_run = false;  // each run of two its own pack, so that the packs are soon folded
  };
  // An empty point: stopped right after the last answer, closed batches still waiting.
  const Case cases[] = {{"", 0},
                        {"history:after-pack", 1},
                        {"history:after-pack", 2},
                        {"commit:before-id", 3},
                        {"commit:after-id", 2},
                        {"history:after-fold", 1, true}};
  // Runs of two: more closed batches than one group commit takes, so a group is committed by its size.
  constexpr int kWrites = 2 * (static_cast<int>(kClosedBatchLimit) + 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} #{}", c.point, c.nth));
    testing_support::TempDir dir;
    testing::create_site(dir.path());
    if (HasFatalFailure()) return;
    const auto answered = dir.path() / "answered.txt";
    EXPECT_EXIT(
        {
          auto core = open_library(dir.path(), testing::crash_options(c.point, c.nth));
          if (!core) std::_Exit(1);
          std::ofstream out(answered);
          for (int i = 0; i < kWrites; ++i) {
            const std::string text = fmt::format("Entry {} of the run.", i);
            auto r = submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", text}}, caller_new(bot_of(i)));
            if (r) out << text << std::endl;
            if (c.flush_each_run && i % 2 == 1) (void)submit_history_flush(**core);
          }
          if (c.point.empty()) std::_Exit(kCrashExit);
          // The writer is left idle, to fold its packs (when it has not yet).
          std::this_thread::sleep_for(std::chrono::seconds(3));
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashExit), "");

    std::vector<std::string> acked;
    {
      std::ifstream in(answered);
      for (std::string line; std::getline(in, line);) acked.push_back(line);
    }
    ASSERT_FALSE(acked.empty());
    // Git finds the history whole as the stop left it (a pack HEAD never reached is only dangling).
    // A pack write the stop cut short (a commit's, beside the fold) may leave its temporary files,
    // which the next open clears.
    const auto repo = dir.path() / ".ulvane" / "history";
    EXPECT_EQ(testing::git_fsck(repo).exit_code, 0);
    auto core = open_library(dir.path(), testing::fast_access_options());
    ASSERT_TRUE(core);
    auto seen = history_seen(**core);
    ASSERT_TRUE(seen) << core_error_display(seen.error());
    const std::string log = (*seen)["log"].get<std::string>();
    for (const std::string& text : acked) EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ((*seen)["pending"], 0);
    EXPECT_EQ((*seen)["unreadable"], 0);
    // The newest answered write still undoes.
    auto newest = on_writer(**core, [](Engine& e) -> Result<Json> {
      auto st = e.journal->database().prepare("SELECT undo_id FROM writes WHERE tool = 'idrel_log' ORDER BY seq DESC LIMIT 1");
      if (!st) return fail(CoreError::internal(st.error().text));
      auto row = st->step();
      if (!row || *row != sql::Statement::Step::row) return fail(CoreError::internal("no write"));
      return Json(st->column_bytes(0));
    });
    ASSERT_TRUE(newest);
    auto undone = submit_admin(**core, "undo", Json{{"undo_id", *newest}}, caller_new("Bot A"));
    EXPECT_TRUE(undone) << core_error_display(undone.error());
    // Every commit of the bots' writes is one bot's: its author is the bot its message names.
    const Json& commits = (*seen)["commits"];
    int runs = 0;
    for (const Json& commit : commits) {
      const std::string author = commit[0].get<std::string>();
      const std::string subject = commit[1].get<std::string>();
      if (!author.starts_with("Bot ")) continue;
      ++runs;
      if (subject.starts_with("idrel_log site: 2 writes")) {
        EXPECT_EQ(subject, "idrel_log site: 2 writes by " + author);
      }
    }
    // Only a stop in the very first commit leaves none of them (the recovery's commit holds the writes).
    if (c.point != "history:after-pack" || c.nth > 1) {
      EXPECT_GE(runs, 1);
    }
    // Closed, the Library leaves nothing half-written in its history.
    core->reset();
    EXPECT_EQ(testing::git_count_objects(repo)["garbage"], 0);
  }
}

TEST(InterleavedBots, HistoryReadersSeeTheWaitingBatches) {
  testing_support::TempDir dir;
  testing::create_site(dir.path());
  if (HasFatalFailure()) return;
  auto core = open_library(dir.path(), patient(testing::fast_access_options()));
  ASSERT_TRUE(core);
  std::vector<std::string> undo_ids;
  for (int i = 0; i < 6; ++i) {
    auto r = submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", fmt::format("Entry {}.", i)}},
                         caller_new(bot_in_turn(i)));
    ASSERT_TRUE(r) << core_error_display(r.error());
    undo_ids.push_back((*r)["undo_id"].get<std::string>());
  }
  auto waiting = history_seen(**core);
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["closed"], 5);

  // The history listing: every write, each with the commit of its own bot's run.
  auto listed = submit_call(**core, "idrel_history", Json{{"idrel", "site"}}, caller_new("Bot A"));
  ASSERT_TRUE(listed) << core_error_display(listed.error());
  std::map<std::string, std::string> commit_of;
  for (const Json& change : (*listed)["changes"]) {
    if (change.contains("undo_id")) commit_of[change["undo_id"].get<std::string>()] = change["commit"].get<std::string>();
  }
  std::set<std::string> commits;
  for (const std::string& id : undo_ids) {
    ASSERT_TRUE(commit_of.contains(id)) << id;
    commits.insert(commit_of[id]);
  }
  EXPECT_EQ(commits.size(), undo_ids.size());
  auto seen = history_seen(**core);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["closed"], 0);
  EXPECT_EQ((*seen)["pending"], 0);

  // Undo of a write whose batch waits: it is committed first, and the undo takes the write back.
  for (int i = 6; i < 9; ++i) {
    ASSERT_TRUE(submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", fmt::format("Entry {}.", i)}},
                            caller_new(bot_in_turn(i))));
  }
  auto last = submit_call(**core, "idrel_log", {{"idrel", "site"}, {"text", "Taken back."}}, caller_new("Bot D"));
  ASSERT_TRUE(last);
  // A write elsewhere closes that batch too.
  ASSERT_TRUE(submit_call(**core, "idrel_create", {{"title", "Other"}}, caller_new("Bot A")));
  auto closed = history_seen(**core);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["closed"], 4);
  auto undone = submit_admin(**core, "undo", Json{{"undo_id", (*last)["undo_id"]}}, caller_new("Bot A"));
  ASSERT_TRUE(undone) << core_error_display(undone.error());
  ASSERT_TRUE(submit_history_flush(**core));
  auto after = history_seen(**core);
  ASSERT_TRUE(after);
  const std::string log = (*after)["log"].get<std::string>();
  EXPECT_EQ(log.find("Taken back."), std::string::npos);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NE(log.find(fmt::format("Entry {}.", i)), std::string::npos) << i;
  }
  EXPECT_EQ((*after)["pending"], 0);
}

}  // namespace
}  // namespace ulvane
