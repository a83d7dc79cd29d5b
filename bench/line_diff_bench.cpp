// Line diff of two 5,000-line texts with 1%, 50% and 100% of the lines changed, and of two unrelated
// texts of 20,000 to 200,000 lines (4 MB), where the bounded search gives up and shows the rest whole.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/base/line_diff.hpp"

namespace {

constexpr int kLines = 5000;

std::string make_text(int changed_percent, bool yours) {
  std::mt19937 rng(42);
  std::string s;
  for (int i = 0; i < kLines; ++i) {
    const bool changed = static_cast<int>(rng() % 100) < changed_percent;
    s += (yours && changed ? "changed line " : "line ") + std::to_string(i) + " of a long Idrel file\n";
  }
  return s;
}

void BM_LineDiff(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  // 100% means every line: the random pick above would leave a few unchanged.
  const std::string current = make_text(percent == 100 ? 101 : percent, false);
  const std::string yours = make_text(percent == 100 ? 101 : percent, true);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string diff = ulvane::line_diff(current, yours);
    size = diff.size();
    benchmark::DoNotOptimize(diff);
  }
  state.counters["diff_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_LineDiff)->Arg(1)->Arg(50)->Arg(100)->ArgName("changed_percent")->Unit(benchmark::kMillisecond);

void BM_LineDiffUnrelated(benchmark::State& state) {
  std::string current, yours;
  for (int i = 0; i < state.range(0); ++i) {
    current += "old line " + std::to_string(i) + " of a long file\n";
    yours += "new line " + std::to_string(i) + " of a long file\n";
    if (i % 500 == 0) current += "shared\n", yours += "shared\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(ulvane::line_diff(current, yours));
  state.counters["bytes"] = static_cast<double>(current.size());
}
BENCHMARK(BM_LineDiffUnrelated)->Arg(20000)->Arg(200000)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
