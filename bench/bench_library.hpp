// What the call benchmarks share: a real Library in a temporary folder with the writer's parts
// (journal, Git history, full-text index) and p50/p99 of a list of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/caller.hpp"
#include "core/base/clock.hpp"
#include "core/dispatch/call_tool.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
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

}  // namespace ulvane::bench
