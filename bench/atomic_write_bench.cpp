// atomic_write of 2 KB against the file-system floor: a bare write + fsync + rename + folder fsync of
// the same bytes into the same folder, measured in one run. Prints the ratio of the medians (goal 1.2x).
// The folder is ULVANE_BENCH_DIR when set, else "atomic_write_bench.tmp" under the current folder
// (not /tmp, which may be a memory file system where fsync costs nothing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  const char* env = std::getenv("ULVANE_BENCH_DIR");
  fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path() / "atomic_write_bench.tmp";
  fs::create_directories(dir);
  return dir;
}

const std::string& payload() {
  static const std::string bytes = [] {
    std::string s;
    while (s.size() < 2048) s += "- 2026-01-15 09:30 · bench-bot · did · wrote one more log line\n";
    s.resize(2048);
    return s;
  }();
  return bytes;
}

void BM_AtomicWrite(benchmark::State& state) {
  const fs::path target = bench_dir() / "atomic.md";
  for (auto _ : state) {
    if (!ulvane::atomic_write(target, payload())) state.SkipWithError("atomic_write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
}

// The floor: what any durable replace must do, with a fixed temp name and no checks.
void BM_BareReplace(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path target = dir / "bare.md";
  const fs::path temp = dir / "bare.md.tmp";
  const std::string& bytes = payload();
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("bare write failed");
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) state.SkipWithError("rename failed");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_BareReplace)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_AtomicWrite)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(1.0)->UseRealTime();

// Console output as usual, plus the medians kept for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto a = reporter.medians.find("BM_AtomicWrite");
  const auto b = reporter.medians.find("BM_BareReplace");
  if (a != reporter.medians.end() && b != reporter.medians.end() && b->second > 0) {
    std::printf("atomic_write / bare replace (2 KB, medians): %.3fx (goal <= 1.2x)\n", a->second / b->second);
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
