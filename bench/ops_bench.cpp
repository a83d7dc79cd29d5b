// Tool calls through call_tool on a real Library (journal, Git history, full-text index), against
// the file-system floor measured in the same run: a write + fsync + rename of the same bytes.
//  - idrel_log into a month log of 5,000 lines, in a Library of 200 Idrels;
//  - idrel_read of one section of a 1 MB file.
// Each benchmark times every call and reports p50 and p99 in microseconds next to the floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/base/clock.hpp"
#include "core/base/caller.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/library/history_batch.hpp"
#include "core/dispatch/call_tool.hpp"

namespace {

using namespace ulvane;
namespace fs = std::filesystem;
using Mono = std::chrono::steady_clock;

constexpr int kIdrels = 200;
constexpr int kLogLines = 5000;

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

Percentiles percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
  };
  return {at(0.50), at(0.99)};
}

void report(benchmark::State& state, const std::vector<double>& call_us, const std::vector<double>& floor_us) {
  const Percentiles call = percentiles(call_us), floor = percentiles(floor_us);
  state.counters["p50_us"] = call.p50_us;
  state.counters["p99_us"] = call.p99_us;
  state.counters["floor_p50_us"] = floor.p50_us;
  state.counters["floor_p99_us"] = floor.p99_us;
  state.counters["p50_over_floor"] = call.p50_us / floor.p50_us;
  state.counters["p99_over_floor"] = call.p99_us / floor.p99_us;
}

double micros(Mono::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class BenchLibrary {
 public:
  BenchLibrary() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("ulvane-ops-bench-" + std::to_string(rd()));
    fs::create_directories(root_);
    (void)ensure_library_dirs(root_);
    auto context = std::make_shared<LibraryContext>(root_, state_dir(root_) / "activity.log", std::nullopt,
                                                    std::make_shared<SystemClock>());
    engine_ = std::make_unique<Engine>(std::move(context));
    if (auto h = open_history(root_)) engine_->history = std::move(*h);
    if (auto j = open_journal(state_dir(root_) / "undo.db")) engine_->journal = std::move(*j);
    if (auto i = open_index(state_dir(root_) / "index.db")) engine_->index = std::move(*i);
  }
  ~BenchLibrary() {
    engine_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Result<Json> call(std::string_view tool, Json args) { return call_tool(*engine_, tool, std::move(args), bot_); }
  const fs::path& root() const { return root_; }
  Engine& engine() { return *engine_; }

 private:
  fs::path root_;
  std::unique_ptr<Engine> engine_;
  Caller bot_ = caller_new("Bench Bot");
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void BM_IdrelLog(benchmark::State& state) {
  BenchLibrary lib;
  for (int i = 0; i < kIdrels; ++i) {
    if (!lib.call("idrel_create", {{"title", "Project " + std::to_string(i)}})) {
      state.SkipWithError("idrel_create failed");
      return;
    }
  }
  // This month's log of one Idrel, grown to 5,000 entries (written in place, then indexed by the
  // first logged call below, as the Library open's rebuild would have done).
  auto first = lib.call("idrel_log", {{"idrel", "project-7"}, {"text", "first"}});
  if (!first) {
    state.SkipWithError("idrel_log failed");
    return;
  }
  const fs::path log = lib.root() / "projects" / "project-7" / (*first)["path"].get<std::string>();
  std::string text = read_all(log);
  for (int i = 1; i < kLogLines; ++i) {
    text += "- 2026-12-14 09:05 \xC2\xB7 bench-bot \xC2\xB7 did \xC2\xB7 Step " + std::to_string(i) +
            " of the benchmark history, with a few words of detail\n";
  }
  (void)atomic_write(log, text);
  (void)lib.call("idrel_log", {{"idrel", "project-7"}, {"text", "warm"}});
  (void)commit_pending(lib.engine());
  const fs::path floor_file = lib.root() / "floor.md";

  std::vector<double> call_us, floor_us;
  int n = 0;
  for (auto _ : state) {
    const auto a = Mono::now();
    auto r = lib.call("idrel_log", {{"idrel", "project-7"}, {"text", "Step " + std::to_string(++n) + " done"}});
    const auto b = Mono::now();
    if (!r) {
      state.SkipWithError("idrel_log failed");
      break;
    }
    // The floor: the same bytes written, flushed and renamed into place.
    const std::string bytes = read_all(log);
    const auto c = Mono::now();
    (void)atomic_write(floor_file, bytes);
    const auto d = Mono::now();
    call_us.push_back(micros(b - a));
    floor_us.push_back(micros(d - c));
  }
  report(state, call_us, floor_us);
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(log));
}
BENCHMARK(BM_IdrelLog)->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_IdrelReadSection(benchmark::State& state) {
  BenchLibrary lib;
  if (!lib.call("idrel_create", {{"title", "Big"}})) {
    state.SkipWithError("idrel_create failed");
    return;
  }
  std::string text = "# Big workflow\n";
  for (int n = 0; text.size() < (1u << 20); ++n) {
    text += "## Part " + std::to_string(n) + "\n";
    for (int i = 0; i < 10; ++i) {
      text += "- step " + std::to_string(i) + " of part " + std::to_string(n) + ", with some words\n";
    }
    text += "\n";
  }
  (void)atomic_write(lib.root() / "projects" / "big" / "workflows" / "big.md", text);
  const fs::path floor_file = lib.root() / "floor.md";

  std::vector<double> call_us, floor_us;
  for (auto _ : state) {
    const auto a = Mono::now();
    auto r = lib.call("idrel_read", {{"idrel", "big"}, {"path", "workflows/big.md"}, {"section", "Part 700"}});
    const auto b = Mono::now();
    if (!r) {
      state.SkipWithError("idrel_read failed");
      break;
    }
    benchmark::DoNotOptimize(r);
    const auto c = Mono::now();
    (void)atomic_write(floor_file, text);
    const auto d = Mono::now();
    call_us.push_back(micros(b - a));
    floor_us.push_back(micros(d - c));
  }
  report(state, call_us, floor_us);
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_IdrelReadSection)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
