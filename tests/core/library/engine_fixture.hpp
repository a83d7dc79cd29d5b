// A real Engine on a fresh Library folder (journal, index and history open), a settable clock and a
// monotonic clock that the test moves by hand.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include <git2.h>

#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "support/store_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace ulvane::testing_support {

// 2026-01-01T00:00:00Z seen from +01:00.
inline DateTime test_start_time() { return DateTime{1767225600, 0, 3600}; }

class EngineFixture : public ::testing::Test {
 public:
  void SetUp() override { engine = make_engine(std::nullopt); }

  std::unique_ptr<Engine> make_engine(std::optional<std::string> read_only, bool with_history = true) {
    EXPECT_TRUE(ensure_library_dirs(root()));
    auto ctx = std::make_shared<LibraryContext>(root(), root() / ".ulvane" / "activity.log", std::move(read_only), clock);
    auto e = std::make_unique<Engine>(std::move(ctx), testing::fast_engine_options());
    if (with_history) {
      auto h = open_history(root());
      EXPECT_TRUE(h) << (h ? "" : h.error().message);
      if (h) e->history.emplace(std::move(*h));
    }
    auto j = open_journal(root() / ".ulvane" / "undo.db");
    EXPECT_TRUE(j) << (j ? "" : j.error().message);
    if (j) e->journal.emplace(std::move(*j));
    auto i = open_index(root() / ".ulvane" / "index.db");
    EXPECT_TRUE(i) << (i ? "" : i.error().message);
    if (i) e->index.emplace(std::move(*i));
    e->options.monotonic_now = [this] { return mono; };
    return e;
  }

  const std::filesystem::path& root() const { return dir.path(); }

  // One guarded write of the given texts (none = delete).
  Result<std::optional<std::string>> write(
      std::initializer_list<std::pair<std::string_view, std::optional<std::string_view>>> files,
      std::string_view bot = "Claude Code", std::optional<std::string_view> idrel = "web",
      std::string_view tool = "idrel_write", std::string_view what = "edit") {
    PendingWrites p;
    for (const auto& [path, text] : files) {
      if (text) {
        stage_text(p, path, std::string(*text));
      } else {
        stage_delete(p, path);
      }
    }
    return guarded_write(*engine, std::move(p), bot, tool, idrel, what);
  }

  std::size_t pending_journal_writes() {
    auto w = engine->journal->pending_writes();
    EXPECT_TRUE(w);
    return w ? w->size() : 0;
  }

  // The message of the history's head commit, empty when there is none.
  std::string head_message() {
    git_oid oid;
    if (git_reference_name_to_id(&oid, engine->history->repository(), "HEAD") != 0) return {};
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, engine->history->repository(), &oid) != 0) return {};
    std::string message = git_commit_message(commit);
    git_commit_free(commit);
    return message;
  }

  TempDir dir;
  std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>(test_start_time());
  MonoTime mono = MonoTime{} + std::chrono::hours(1);
  std::unique_ptr<Engine> engine;
};

}  // namespace ulvane::testing_support
