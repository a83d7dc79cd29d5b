// A real Library in a temporary folder for the tool tests: journal, history and index opened as the
// Library open does, a settable clock, and calls made through call_tool as every transport makes them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/base/caller.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/dispatch/call_tool.hpp"
#include "support/store_temp_dir.hpp"
#include "support/test_timings.hpp"

namespace ulvane::ops_test {

// This fixture gives each test a working Engine on a temporary root with a clock the test
// controls. Tool calls run from ok or err through call to call_tool, while file, put and activity
// go straight to the disk, so a test can check or prepare files without the tools. The constructor
// makes the folders before it opens the stores in them. Failed checks here are recorded without
// stopping the test, so the helpers return a default value, as this one does for a time it cannot
// parse.
inline DateTime at(std::string_view rfc3339_text) {
  auto t = parse_rfc3339(rfc3339_text);
  EXPECT_TRUE(t) << rfc3339_text;
  return t.value_or(DateTime{});
}

// Members are destroyed in reverse order of declaration, so the Engine and its open stores go
// before the temporary folder. Keep dir_ declared first.
class OpsLibrary {
 public:
  // Given a read_only reason, the constructor leaves history and journal unopened but still opens
  // the index. GoogleTest's ASSERT macros cannot be used in a constructor, so each result is
  // tested again before it is moved from.
  explicit OpsLibrary(std::string_view start = "2026-12-14T09:05:00+01:00",
                      std::optional<std::string> read_only = std::nullopt)
      : clock_(std::make_shared<SettableClock>(at(start))) {
    EXPECT_TRUE(ensure_library_dirs(root()));
    // The context shares clock_ with this object, which is how set_time and advance reach an
    // Engine that is already running.
    auto context = std::make_shared<LibraryContext>(root(), state_dir(root()) / "activity.log", read_only, clock_);
    engine_ = std::make_unique<Engine>(std::move(context), testing::fast_engine_options());
    if (!read_only) {
      auto history = open_history(root());
      EXPECT_TRUE(history) << (history ? "" : core_error_display(history.error()));
      if (history) engine_->history = std::move(*history);
      auto journal = open_journal(state_dir(root()) / "undo.db");
      EXPECT_TRUE(journal) << (journal ? "" : core_error_display(journal.error()));
      if (journal) engine_->journal = std::move(*journal);
    }
    auto index = open_index(state_dir(root()) / "index.db");
    EXPECT_TRUE(index) << (index ? "" : core_error_display(index.error()));
    if (index) engine_->index = std::move(*index);
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  Engine& engine() { return *engine_; }
  void set_time(std::string_view rfc3339_text) { clock_->set_clock(at(rfc3339_text)); }
  void advance(std::int64_t seconds) { clock_->advance_clock(seconds); }

  // The caller is built anew from the bot name on each call, so a test can play several bots on
  // one Engine by passing different names.
  Result<Json> call(std::string_view tool, Json args, std::string_view bot = "Claude Code") {
    return call_tool(*engine_, tool, std::move(args), caller_new(bot));
  }
  // A call that must succeed; its reply.
  Json ok(std::string_view tool, Json args, std::string_view bot = "Claude Code") {
    auto r = call(tool, std::move(args), bot);
    // The conditional is needed because error() may be read only when the call failed.
    EXPECT_TRUE(r) << tool << ": " << (r ? "" : core_error_display(r.error()));
    // After a failure the test goes on with a null Json, so later checks on the reply may fail as
    // well.
    return r ? *r : Json();
  }
  // A call that must fail; its error.
  CoreError err(std::string_view tool, Json args, std::string_view bot = "Claude Code") {
    auto r = call(tool, std::move(args), bot);
    EXPECT_FALSE(r) << tool << " succeeded: " << (r ? json_compact(*r) : "");
    return r ? CoreError{} : r.error();
  }

  // A Library-relative file, or "<missing>".
  std::string file(std::string_view rel) const { return dir_.exists(rel) ? dir_.read(rel) : "<missing>"; }
  void put(std::string_view rel, std::string_view bytes) const { dir_.write(rel, bytes); }
  std::vector<std::string> activity() const {
    std::vector<std::string> lines;
    const std::string text = file(".ulvane/activity.log");
    if (text == "<missing>") return lines;
    size_t pos = 0;
    // Splits at line ends without adding an empty last entry: "a\nb\n" gives "a" and "b", then pos
    // equals the size and the loop stops. Without a final line end, find returns npos, substr
    // takes the rest and pos jumps to the end.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  testing_support::TempDir dir_;
  std::shared_ptr<SettableClock> clock_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace ulvane::ops_test
