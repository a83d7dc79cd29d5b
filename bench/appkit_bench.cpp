// The app services in one run, each against its floor: the demo Library build (64 scripted calls
// through the writer, then the styles and the history commit) against 64 one-line idrel_log calls
// through a writer of its own on a fresh Library, commit included (target: at most 3x); and
// decision_entries of a decisions.md of 4,000 entries against one of 2,000 (target: at most 2.2x,
// close to linear).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appkit/demo_library.hpp"
#include "appkit/op_helpers.hpp"
#include "bench_library.hpp"
#include "core/access/core.hpp"

using namespace ulvane;
using namespace ulvane::bench;

namespace {

namespace fs = std::filesystem;

double seconds_since(Mono::time_point t0) { return std::chrono::duration<double>(Mono::now() - t0).count(); }

// 64 one-line logs and the history commit, through the writer like the demo build.
double log_floor(const fs::path& lib) {
  const auto t0 = Mono::now();
  auto core = open_library(lib);
  if (!core) return -1;
  auto created = submit_call(**core, "idrel_create", Json{{"title", "Floor"}}, caller_new("Bench"));
  if (!created) return -1;
  const std::string id = (*created)["idrel"];
  for (int i = 0; i < 64; ++i) {
    if (!submit_call(**core, "idrel_log", Json{{"idrel", id}, {"text", fmt::format("line {}", i)}}, caller_new("Bench"))) {
      return -1;
    }
  }
  if (!submit_history_flush(**core)) return -1;
  core->reset();
  return seconds_since(t0);
}

std::string decisions_text(int n) {
  std::string s = "# Decisions: Bench\nAppend-only. Superseded entries get a link, never a rewrite.\n";
  for (int i = 1; i <= n; ++i) {
    s += fmt::format("\n### D-{:03} · 2026-11-20 · Decision number {}\nDecision: use option {} for the bench\n"
                     "Why: it keeps the numbers honest\nBy: Claude Code\n",
                     i, i, i);
    if (i > 1 && i % 10 == 0) s += fmt::format("Supersedes: D-{:03}\n", i - 1);
  }
  return s;
}

double best_parse(const std::string& text, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Mono::now();
    Json list = decision_entries(text);
    const double s = seconds_since(t0);
    if (list.empty()) return -1;
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / fmt::format("ulvane-appkit-bench-{}", ::getpid());
  std::vector<double> demo, floor;
  for (int round = 0; round < 5; ++round) {
    const fs::path a = base / fmt::format("demo-{}", round), b = base / fmt::format("floor-{}", round);
    const auto t0 = Mono::now();
    if (auto built = build_demo_library(a); !built) {
      std::fprintf(stderr, "demo build failed: %s\n", built.error().c_str());
      return 1;
    }
    demo.push_back(seconds_since(t0));
    floor.push_back(log_floor(b));
  }
  std::sort(demo.begin(), demo.end());
  std::sort(floor.begin(), floor.end());
  const double d = demo[demo.size() / 2], f = floor[floor.size() / 2];
  std::printf("demo build            median %8.1f ms | 64 one-line logs median %8.1f ms | ratio %.2fx (target <= 3x)\n",
              d * 1e3, f * 1e3, d / f);

  const std::string two = decisions_text(2000), four = decisions_text(4000);
  // Interleaved, after a warm-up of each, so neither size alone pays for cold caches.
  (void)best_parse(two, 3);
  (void)best_parse(four, 3);
  double t2 = 1e9, t4 = 1e9;
  for (int round = 0; round < 15; ++round) {
    t2 = std::min(t2, best_parse(two, 2));
    t4 = std::min(t4, best_parse(four, 2));
  }
  std::printf("decision_entries 2000 best %8.2f ms | 4000 best %8.2f ms | ratio %.2fx (target <= 2.2x)\n", t2 * 1e3,
              t4 * 1e3, t4 / t2);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
