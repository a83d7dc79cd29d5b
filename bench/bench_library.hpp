// What the call benchmarks share: a real Library in a temporary folder with the writer's parts
// (journal, Git history, full-text index) and p50/p99 of a list of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/base/caller.hpp"
#include "core/base/clock.hpp"
#include "core/dispatch/call_tool.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/library/history_batch.hpp"
#include "core/store/library_files.hpp"

namespace ulvane::bench {

using Mono = std::chrono::steady_clock;

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

inline Percentiles percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))]; };
  return {at(0.50), at(0.99)};
}

inline double micros(Mono::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class BenchLibrary {
 public:
  explicit BenchLibrary(std::string_view name = "ops") {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("ulvane-" + std::string(name) + "-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    (void)ensure_library_dirs(root_);
    reopen();
  }
  ~BenchLibrary() {
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A fresh Engine on the folder, its index built from the files there now (as at start-up).
  void reopen() {
    engine_.reset();
    auto context = std::make_shared<LibraryContext>(root_, state_dir(root_) / "activity.log", std::nullopt,
                                                    std::make_shared<SystemClock>());
    engine_ = std::make_unique<Engine>(std::move(context));
    if (auto h = open_history(root_)) engine_->history = std::move(*h);
    if (auto j = open_journal(state_dir(root_) / "undo.db")) engine_->journal = std::move(*j);
    if (auto i = open_index(state_dir(root_) / "index.db")) {
      engine_->index = std::move(*i);
      (void)engine_->index->rebuild_index(root_);
    }
  }
  Result<Json> call(std::string_view tool, Json args) { return call_tool(*engine_, tool, std::move(args), bot_); }
  const std::filesystem::path& root() const { return root_; }
  Engine& engine() { return *engine_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<Engine> engine_;
  Caller bot_ = caller_new("Bench Bot");
};

// Writes a file straight to disk, its folders made, behind the writer's back (fixtures).
inline void put_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// This month's log of one Idrel, grown to `lines` entries (written in place, then indexed by the
// next logged call, as the Library open's rebuild would have done) and committed; none when a call
// fails.
inline std::optional<std::filesystem::path> grow_month_log(BenchLibrary& lib, const std::string& idrel, int lines) {
  auto first = lib.call("idrel_log", {{"idrel", idrel}, {"text", "first"}});
  if (!first) return std::nullopt;
  const std::filesystem::path log = lib.root() / "projects" / idrel / (*first)["path"].get<std::string>();
  std::string text = read_all(log);
  for (int i = 1; i < lines; ++i) {
    text += "- 2026-12-14 09:05 \xC2\xB7 bench-bot \xC2\xB7 did \xC2\xB7 Step " + std::to_string(i) +
            " of the benchmark history, with a few words of detail\n";
  }
  (void)atomic_write(log, text);
  if (!lib.call("idrel_log", {{"idrel", idrel}, {"text", "warm"}})) return std::nullopt;
  (void)commit_pending(lib.engine());
  return log;
}

}  // namespace ulvane::bench
