// idrel_brief and idrel_catch_up through call_tool on a large Idrel (12 KB idrel.md, 2,000 open tasks,
// 1,000 decisions, 24 month logs of 3,000 lines, 200 workflows) against the floor measured in the
// same run: reading the files the tools read (workflow names are listed, their files not opened).
// And the fitting alone with Rules of 10 KB against 100 KB, which should grow linearly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/base/caller.hpp"
#include "core/base/clock.hpp"
#include "core/dispatch/call_tool.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/engine.hpp"
#include "core/packs/brief_text.hpp"
#include "core/store/library_files.hpp"

namespace {

using namespace ulvane;
namespace fs = std::filesystem;
using Mono = std::chrono::steady_clock;

// Folders are made first because an ofstream does not create them. The unnamed stream closes at
// the end of its statement, so the bytes are handed over before the next call.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns a throwaway folder and the Engine opened on it. The constructor writes every file before it
// builds the Engine, and the destructor takes them down in the reverse order.
class LargeIdrel {
 public:
  LargeIdrel() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("ulvane-brief-bench-" + std::to_string(rd()));
    (void)ensure_library_dirs(root_);
    const fs::path dir = idrel_dir(root_, "big");
    // The loop adds whole lines to the Goal section until the text reaches 12 KB, so the finished
    // file ends slightly above that once the later sections follow.
    std::string idrel = "---\ntitle: Big\n---\n# Big\n> A large Idrel.\n\n## Goal\n";
    while (idrel.size() < 12 * 1024) idrel += "Keep the large Idrel readable and quick to brief every single day.\n";
    idrel += "\n## Rules\n- One\n- Two\n\n## Current state\nFine.\n\n## Next up\n- More.\n";
    put(dir / "idrel.md", idrel);
    std::string tasks = "## Open\n";
    // Priorities cycle with the number: T-1 gets p2, T-2 gets p3, T-3 gets p1.
    for (int i = 1; i <= 2000; ++i) tasks += "- [ ] T-" + std::to_string(i) + " Task number " + std::to_string(i) + " · p" + std::to_string(1 + i % 3) + "\n";
    put(dir / "tasks.md", tasks + "## Done\n");
    std::string decisions = "# Decisions: Big\nAppend-only.\n";
    for (int i = 1; i <= 1000; ++i) {
      decisions += "\n### D-" + std::to_string(i) + " · 2026-01-01 · Decision " + std::to_string(i) +
                   "\nDecision: Do thing " + std::to_string(i) + ".\nWhy: because.\n";
    }
    put(dir / "decisions.md", decisions);
    for (int m = 0; m < 24; ++m) {
      // Months run from 2025-01 to 2026-12: m = 8 gives "2025-09", m = 9 needs no padding and
      // gives "2025-10", m = 23 gives "2026-12". read_floor opens that last month by name, so a
      // change to the count or the first year must be made there too.
      const std::string month = std::to_string(2025 + m / 12) + "-" + (m % 12 < 9 ? "0" : "") + std::to_string(m % 12 + 1);
      std::string log = "# Log " + month + "\n\n";
      for (int i = 0; i < 3000; ++i) log += "- " + month + "-01 10:00 · bot · did · Line " + std::to_string(i) + "\n";
      put(dir / "log" / (month + ".md"), log);
    }
    put(dir / "inbox.md", "# Inbox\n\n## Items\n- a\n- b\n");
    for (int i = 0; i < 200; ++i) put(dir / "workflows" / ("flow-" + std::to_string(i) + ".md"), "# Flow\n\n## Steps\n- x\n");
    auto context = std::make_shared<LibraryContext>(root_, std::nullopt, std::nullopt, std::make_shared<SystemClock>());
    engine_ = std::make_unique<Engine>(std::move(context));
  }
  ~LargeIdrel() {
    // Members are destroyed only after this body has run, so without the reset the Engine would
    // outlive its folder.
    engine_.reset();
    // The error_code form reports failure without a filesystem exception, which would end the
    // program if it left a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Engine& engine() { return *engine_; }
  // What the tools must read at least: idrel.md, tasks.md, decisions.md, inbox.md, the newest month,
  // and the workflow folder's listing.
  std::size_t read_floor() const {
    const fs::path dir = idrel_dir(root_, "big");
    // The sizes are summed and returned so that the reads have a result the caller can keep from
    // being optimized away.
    std::size_t n = slurp(dir / "idrel.md").size() + slurp(dir / "tasks.md").size() +
                    slurp(dir / "decisions.md").size() + slurp(dir / "inbox.md").size() +
                    slurp(dir / "log" / "2026-12.md").size();
    for (const auto& e : fs::directory_iterator(dir / "workflows")) n += e.path().filename().string().size();
    for (const auto& e : fs::directory_iterator(dir / "log")) n += e.path().filename().string().size();
    return n;
  }

 private:
  fs::path root_;
  std::unique_ptr<Engine> engine_;
};

// Mean microseconds per call, not a median, so one slow round raises the result. rounds must be
// above zero because it is the divisor.
double time_us(const std::function<void()>& f, int rounds) {
  const auto start = Mono::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double, std::micro>(Mono::now() - start).count() / rounds;
}

void BM_ToolsAgainstReadingTheFiles(benchmark::State& state) {
  LargeIdrel lib;
  const Caller caller = caller_new("Bench");
  const char* tool = state.range(0) == 0 ? "idrel_brief" : "idrel_catch_up";
  for (auto _ : state) {
    // Floor and call are timed back to back on the same files, 20 rounds each, so the ratio
    // compares like with like.
    const double floor = time_us([&] { benchmark::DoNotOptimize(lib.read_floor()); }, 20);
    const double call = time_us([&] { benchmark::DoNotOptimize(call_tool(lib.engine(), tool, Json{{"idrel", "big"}}, caller)); }, 20);
    state.counters["call_us"] = call;
    state.counters["floor_us"] = floor;
    state.counters["call_over_floor"] = call / floor;  // goal: at most 4
  }
  state.SetLabel(tool);
}
// One iteration is enough because time_us already averages 20 rounds. Each iteration overwrites
// the counters, and the benchmark's own time covers floor and call together, so the counters are
// the figures to read.
BENCHMARK(BM_ToolsAgainstReadingTheFiles)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FittingGrowsLinearly(benchmark::State& state) {
  // Only the rules vary with the argument; tasks, log and decisions stay the same. Whole 38-byte
  // lines are added, so 10 KB becomes 270 lines, or 10,260 bytes.
  auto pack_with_rules = [](std::size_t bytes) {
    BriefPack p;
    p.id = "big";
    p.title = "Big";
    while (p.rules.size() < bytes) p.rules += "- Keep every page small and readable.\n";
    for (int i = 0; i < 10; ++i) p.tasks.push_back(BriefTask{"- [ ] T-00" + std::to_string(i) + " task", {"detail"}});
    for (int i = 0; i < 10; ++i) p.log.push_back("- 2026-01-01 10:00 · bot · did · line " + std::to_string(i));
    for (int i = 0; i < 5; ++i) p.decisions.push_back("D-00" + std::to_string(i) + " · d");
    return p;
  };
  // Both packs are built outside the timed lambdas, so only the fitting is measured.
  const BriefPack small = pack_with_rules(10 * 1024), large = pack_with_rules(100 * 1024);
  for (auto _ : state) {
    const double s = time_us([&] { benchmark::DoNotOptimize(fit_brief(small, 200)); }, 20);
    const double l = time_us([&] { benchmark::DoNotOptimize(fit_brief(large, 200)); }, 20);
    state.counters["rules_10k_us"] = s;
    state.counters["rules_100k_us"] = l;
    // Ten times the rules should cost about ten times as much; quadratic work would push this
    // towards 100.
    state.counters["ratio"] = l / s;  // goal: at most 11
  }
}
BENCHMARK(BM_FittingGrowsLinearly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
