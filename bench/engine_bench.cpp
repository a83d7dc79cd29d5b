// guarded_write of a one-line append to a month log (10 KB and 1 MB) with the real journal, index
// and history, against the file-system floor measured in the same run: a write + fsync + rename of
// the same bytes. Each iteration times the two in turn, so both see the same disk; the case reports p50
// and p99 of each and their ratios. What the writer does once the call's answer is out (writer_settle:
// the close of the replaced file, which frees its storage, the index's commit, and the journal's
// checkpoint and a full batch's commit when due) is timed after each write: the write with it is the
// second ratio. The floor's rename frees the old file within the rename. The journal record is written before the
// file but not flushed on its own (the journal's log is flushed at its checkpoints), so the file's
// flushes are the write's whole disk floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "core/library/engine.hpp"
#include "core/library/guarded_write.hpp"
#include "core/library/history_batch.hpp"
#include "platform/process.hpp"

namespace {

using namespace ulvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path fresh_folder() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / fmt::format("ulvane-bench-{}{}", rd(), rd());
  fs::create_directories(p);
  return p;
}

// The durable floor: the same bytes written to a temporary file, flushed, renamed over the target and
// the folder flushed, as an acknowledged write must.
void floor_write(const fs::path& target, const std::string& bytes) {
  fs::path temp = target.parent_path() / ".floor.tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
  if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) std::abort();
}

std::string month_log_of_size(std::size_t size) {
  std::string text = "# Log 2026-01\n";
  for (int i = 0; text.size() < size; ++i) {
    text += fmt::format("- 2026-01-{:02} 10:{:02} · claude-code · did · Worked on the importer step {} and wrote it up\n",
                        i % 28 + 1, i % 60, i);
  }
  return text;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_GuardedAppend(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  fs::path root = fresh_folder();
  if (!ensure_library_dirs(root)) std::abort();
  auto ctx = std::make_shared<LibraryContext>(root, root / ".ulvane" / "activity.log", std::nullopt,
                                              std::make_shared<SystemClock>());
  Engine engine(ctx);
  engine.history.emplace(std::move(*open_history(root)));
  engine.journal.emplace(std::move(*open_journal(root / ".ulvane" / "undo.db")));
  engine.index.emplace(std::move(*open_index(root / ".ulvane" / "index.db")));

  const std::string base = month_log_of_size(size);
  const std::string rel = "projects/web/log/2026-01.md";
  PendingWrites first;
  stage_text(first, rel, base);
  if (!guarded_write(engine, std::move(first), "Claude Code", "idrel_log", "web", "seed")) std::abort();
  fs::path floor_target = root / "floor.md";

  std::vector<double> floor_us;
  std::vector<double> write_us;
  std::vector<double> settled_us;
  std::size_t i = 0;
  for (auto _ : state) {
    // Each append replaces the previous iteration's last line, so the log keeps its size.
    std::string text = base + fmt::format("- 2026-01-31 23:59 · claude-code · did · Appended line {}\n", i++);
    auto t0 = Clock::now();
    floor_write(floor_target, text);
    auto t1 = Clock::now();
    auto t2 = Clock::now();
    PendingWrites p;
    stage_text(p, rel, std::move(text));
    auto r = guarded_write(engine, std::move(p), "Claude Code", "idrel_log", "web", "append one line");
    auto t3 = Clock::now();
    if (!r || !*r) std::abort();
    writer_settle(engine);
    auto t4 = Clock::now();
    floor_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    write_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    settled_us.push_back(std::chrono::duration<double, std::micro>(t4 - t2).count());
  }
  state.counters["floor_p50_us"] = percentile(floor_us, 0.5);
  state.counters["floor_p99_us"] = percentile(floor_us, 0.99);
  state.counters["write_p50_us"] = percentile(write_us, 0.5);
  state.counters["write_p99_us"] = percentile(write_us, 0.99);
  state.counters["p50_ratio"] = percentile(write_us, 0.5) / percentile(floor_us, 0.5);
  state.counters["p99_ratio"] = percentile(write_us, 0.99) / percentile(floor_us, 0.99);
  state.counters["settled_p50_us"] = percentile(settled_us, 0.5);
  state.counters["settled_p50_ratio"] = percentile(settled_us, 0.5) / percentile(floor_us, 0.5);
  std::error_code ec;
  fs::remove_all(root, ec);
}

BENCHMARK(BM_GuardedAppend)->Arg(10 * 1024)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardedAppend)->Arg(1024 * 1024)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator as ulvane-mcp sets it up before its writer starts.
  ulvane::platform::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
