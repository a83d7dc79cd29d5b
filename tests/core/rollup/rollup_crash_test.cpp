// A process stopped dead at each crash point of a roll-up (after the journal record, after the first
// and the last file, after Git made the commit but before its id was stored), then the Library opened
// again as a program opens it: either the old tree and no roll-up commit, or the new tree with a
// commit of the roll-up alone that expansion and the list of roll-ups (with its undo id) find.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>

#include <fmt/format.h>

#include "core/access/core.hpp"
#include "core/base/caller.hpp"
#include "core/library/engine.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/rollup_history.hpp"
#include "core/store/history_walk.hpp"
#include "rollup_library.hpp"
#include "support/crash_library.hpp"
#include "support/store_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

using testing::kCrashExit;

std::map<std::string, std::string> project_files(const testing_support::TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "projects")) {
    if (e.is_regular_file()) {
      const std::string rel = fs::relative(e.path(), dir.path()).generic_string();
      out[rel] = dir.read(rel);
    }
  }
  return out;
}

// Runs `op` on the writer thread of an opened Library and answers its reply.
Result<Json> on_writer(Core& core, std::function<Result<Json>(Engine&)> op) {
  std::promise<Result<Json>> reply;
  auto answer = reply.get_future();
  EXPECT_TRUE(core.send([&](Engine& engine) { reply.set_value(op(engine)); }));
  return answer.get();
}

TEST(RollupCrash, OldTreeOrANewTreeWhoseRollUpIsFound) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string point;
    int nth;
    bool new_after;
  };
  // The roll-up's write changes four files: inbox.md, the two month logs and log/summary.md.
  const Case cases[] = {{"write:after-journal", 1, false},
                        {"write:after-file", 1, true},
                        {"write:after-file", 4, true},
                        {"commit:before-id", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} #{}", c.point, c.nth));
    testing_support::TempDir dir;
    testing::create_site(dir.path());
    if (HasFatalFailure()) return;
    dir.write("projects/site/log/2026-09.md", ops_test::month_file("2026-09", 4, 1));
    dir.write("projects/site/log/2026-10.md", ops_test::month_file("2026-10", 4, 2));
    dir.write("projects/site/inbox.md",
              ops_test::inbox_file({ops_test::note_line("2026-10-01", "bot", ops_test::long_text(3)),
                                    ops_test::note_line("2026-10-02", "bot", ops_test::long_text(4))}));
    // Opened once more, so the files written by hand are in the history before the roll-up.
    ASSERT_TRUE(open_library(dir.path(), testing::fast_access_options()));
    const auto before = project_files(dir);
    const AccessOptions crashing = testing::crash_options(c.point, c.nth);
    EXPECT_EXIT(
        {
          auto core = open_library(dir.path(), crashing);
          if (core) (void)on_writer(**core, [](Engine& e) { return compress_run(e, "Ulvane app", {{"idrel", "site"}}); });
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashExit), "");

    auto core = open_library(dir.path(), testing::fast_access_options());
    ASSERT_TRUE(core);
    const auto after = project_files(dir);
    auto rolls = on_writer(**core, [](Engine& e) { return compress_rolls(e, {{"idrel", "site"}}); });
    ASSERT_TRUE(rolls) << core_error_display(rolls.error());
    if (!c.new_after) {
      EXPECT_EQ(after, before);
      EXPECT_EQ((*rolls)["rolls"], Json::array());
      auto history = on_writer(**core, [](Engine& e) -> Result<Json> {
        Json subjects = Json::array();
        auto h = engine_history(e);
        if (!h) return fail(h.error());
        Status walked = walk_history(**h, [&](const HistoryCommit& hc) -> Result<bool> {
          if (commit_trailer(hc.message, "Tool") == "idrel_compress") subjects.push_back(hc.subject);
          return true;
        });
        if (!walked) return fail(walked.error());
        return subjects;
      });
      ASSERT_TRUE(history);
      EXPECT_EQ(*history, Json::array());
      continue;
    }
    EXPECT_FALSE(after.contains("projects/site/log/2026-09.md"));
    EXPECT_FALSE(after.contains("projects/site/log/2026-10.md"));
    ASSERT_EQ((*rolls)["rolls"].size(), 3u);
    const Json& newest = (*rolls)["rolls"][0];
    EXPECT_TRUE(newest["undo_id"].is_string()) << json_compact(newest);
    const std::string roll_id = newest["roll_id"].get<std::string>();
    auto x = on_writer(**core, [&](Engine& e) { return compress_expand(e, "site", roll_id); });
    ASSERT_TRUE(x) << core_error_display(x.error());
    EXPECT_EQ((*x)["count"], 10);
    auto message = on_writer(**core, [&](Engine& e) -> Result<Json> {
      auto found = find_rollup_commit(e, "site", roll_id);
      if (!found) return fail(found.error());
      auto content = (*e.history).history_content((*found)->commit);
      if (!content) return fail(content.error());
      return Json(content->message);
    });
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->get<std::string>().starts_with(fmt::format("idrel_compress site: {}: rolled up 10 entries", roll_id)))
        << message->get<std::string>();
    EXPECT_EQ(commit_trailer(message->get<std::string>(), "Undo-Ids"), newest["undo_id"]);
  }
}

}  // namespace
}  // namespace ulvane
