// Roll-ups on large Idrels, each cost against another measured in the same run:
//  - the preview and compress_run of an Idrel of 24 months of 1,000 log lines and 300 inbox notes
//    against the same with 48 months (goal: 48 at most 2.2x 24, for each);
//  - the apply (compress_run of the 24-month Idrel) against the durable floor of writing the files
//    it changes (write + fsync + rename of the new texts, unlink of the emptied months);
//  - one compress_auto_tick over 200 Idrels of 3 months of 100 lines and 30 notes, per Idrel;
//  - compress_rolls of 100 roll-ups in a history of 10,000 commits against one find_rollup_commit of
//    the oldest roll-up (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench_library.hpp"
#include "core/base/atomic_write.hpp"
#include "core/formats/roll_summary.hpp"
#include "core/library/pending_writes.hpp"
#include "core/rollup/apply_rollup.hpp"
#include "core/rollup/compress_tool.hpp"
#include "core/rollup/older_entries.hpp"
#include "core/rollup/rollup_history.hpp"
#include "core/rollup/rollup_preview.hpp"
#include "core/rollup/stage_rollup.hpp"

namespace {

using namespace ulvane;
using namespace ulvane::bench;
namespace fs = std::filesystem;

const std::string kDot = " \xC2\xB7 ";

std::string month_name(int m) { return fmt::format("{:04}-{:02}", 2020 + m / 12, m % 12 + 1); }

// An Idrel "big" (or `id`) of `months` month logs of `lines` lines each, and `notes` inbox notes.
void fill_idrel(BenchLibrary& lib, std::string_view id, int months, int lines, int notes) {
  const fs::path dir = idrel_dir(lib.root(), id);
  put_file(dir / "idrel.md", fmt::format("---\ntitle: {}\n---\n# {}\n> Rolled up often.\n\n## Goal\nShip.\n", id, id));
  put_file(dir / "tasks.md", "## Open\n- [ ] T-001 Something\n## Done\n");
  for (int m = 0; m < months; ++m) {
    const std::string month = month_name(m);
    std::string log = fmt::format("# Log {}\n\n", month);
    for (int i = 0; i < lines; ++i) {
      log += fmt::format("- {}-{:02} 10:00{}claude-code{}{}{}step {} of month {}: ported the parser and wrote its tests\n",
                         month, i % 28 + 1, kDot, kDot, i % 4 ? "did" : "found", kDot, i, m);
    }
    put_file(dir / "log" / (month + ".md"), log);
  }
  std::string inbox = "# Inbox\nNotes waiting to be filed.\n\n## Items\n";
  for (int i = 0; i < notes; ++i) {
    inbox += fmt::format("- {}-{:02} 09:00{}cursor{}note {} about the release checklist and the docs host\n",
                         month_name(i % months), i % 28 + 1, kDot, kDot, i);
  }
  put_file(dir / "inbox.md", inbox);
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Mono::now();
  f();
  return std::chrono::duration<double>(Mono::now() - start).count();
}

struct Scale {
  double preview_ms = 0, run_ms = 0, floor_ms = 0;
};

Scale measure_scale(int months) {
  BenchLibrary lib("rollup");
  fill_idrel(lib, "big", months, 1000, 300);
  lib.reopen();
  Scale s;
  // The preview only reads: the best of three.
  s.preview_ms = 1e18;
  for (int i = 0; i < 3; ++i) {
    s.preview_ms = std::min(s.preview_ms, 1000 * seconds_of([&] {
                              auto r = compress_preview(lib.engine(), "big", PreviewWording::app);
                              if (!r) std::abort();
                            }));
  }
  // The durable floor: the files the roll-up changes, written as they will be written.
  const auto settings = read_compress_settings(lib.root());
  const auto groups = group_older_entries(lib.engine(), PendingWrites{}, "big", settings.older_than_days,
                                          settings.budget_tokens);
  PendingWrites staged;
  if (!stage_rollup(lib.engine(), staged, "big", groups, fallback_group_texts(groups, RollSource{}), "R-0000000000")) {
    std::abort();
  }
  const fs::path scratch = lib.root() / "floor";
  s.floor_ms = 1000 * seconds_of([&] {
    int n = 0;
    for (const auto& [path, text] : staged.entries) {
      const fs::path file = scratch / std::to_string(n++);
      if (text) {
        if (!atomic_write(file, *text)) std::abort();
      } else {
        put_file(file, "x");
        fs::remove(file);
      }
    }
  });
  s.run_ms = 1000 * seconds_of([&] {
    auto r = compress_run(lib.engine(), "Bench", Json{{"idrel", "big"}});
    if (!r || !r->contains("roll_id")) std::abort();
  });
  return s;
}

void BM_PreviewAndRunScale(benchmark::State& state) {
  for (auto _ : state) {
    const Scale a = measure_scale(24);
    const Scale b = measure_scale(48);
    state.counters["preview24_ms"] = a.preview_ms;
    state.counters["preview48_ms"] = b.preview_ms;
    state.counters["preview_48_over_24"] = b.preview_ms / a.preview_ms;  // goal: at most 2.2
    state.counters["run24_ms"] = a.run_ms;
    state.counters["run48_ms"] = b.run_ms;
    state.counters["run_48_over_24"] = b.run_ms / a.run_ms;  // goal: at most 2.2
    state.counters["floor24_ms"] = a.floor_ms;
    state.counters["apply24_over_floor"] = a.run_ms / a.floor_ms;
  }
}
BENCHMARK(BM_PreviewAndRunScale)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AutoTick200Idrels(benchmark::State& state) {
  BenchLibrary lib("rollup-tick");
  for (int i = 0; i < 200; ++i) fill_idrel(lib, fmt::format("idrel-{:03}", i), 3, 100, 30);
  put_file(compress_settings_file(lib.root()), R"({"auto": true})");
  lib.reopen();
  for (auto _ : state) {
    Json reply;
    const double s = seconds_of([&] {
      auto r = compress_auto_tick(lib.engine(), "Bench");
      if (!r) std::abort();
      reply = std::move(*r);
    });
    if (reply["rolled"].size() != 200) std::abort();
    state.counters["tick_ms"] = 1000 * s;
    state.counters["per_idrel_ms"] = 1000 * s / 200;
  }
}
BENCHMARK(BM_AutoTick200Idrels)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RollsAgainstOneLookup(benchmark::State& state) {
  BenchLibrary lib("rollup-rolls");
  fill_idrel(lib, "big", 1, 2, 0);
  lib.reopen();
  History& history = *lib.engine().history;
  const std::string rel = "projects/big/log/2020-01.md";
  const fs::path file = lib.root() / rel;
  std::vector<std::string> roll_ids;
  std::string summary(kSummaryHeader);
  for (int i = 0; i < 10000; ++i) {
    put_file(file, fmt::format("# Log\n\n- line {}\n", i));
    std::string message = fmt::format("idrel_log big: line {}\n\nBot: Bench\nIdrel: big\nTool: idrel_log\n", i);
    // One roll-up every 100 commits, the oldest among the first ones.
    if (i % 100 == 5) {
      const std::string roll = fmt::format("R-{:010x}", i);
      roll_ids.push_back(roll);
      message = fmt::format("idrel_compress big: {}: rolled up 2 entries in 1 group(s)\n\nBot: Bench\nIdrel: big\n"
                            "Tool: idrel_compress\nPaths: {}\nUndo-Ids: 0123456789ab\n",
                            roll, rel);
      summary += fmt::format("\n## Log, Jan 2020{}2 entries{}{}\nFrom 2020-01-01 to 2020-01-02. Trimmed and merged by "
                             "Ulvane (no AI).\n2 entries by bench.\n",
                             kDot, kDot, roll);
    }
    if (!history.commit_paths({rel}, "Bench", "bench", message, 1700000000 + i, 0)) std::abort();
  }
  put_file(lib.root() / roll_summary_path("big"), summary);
  for (auto _ : state) {
    const double one = seconds_of([&] {
      auto r = find_rollup_commit(lib.engine(), "big", roll_ids.front());
      if (!r || !*r) std::abort();
    });
    Json rolls;
    const double all = seconds_of([&] {
      auto r = compress_rolls(lib.engine(), Json{{"idrel", "big"}});
      if (!r) std::abort();
      rolls = std::move(*r);
    });
    if (rolls["rolls"].size() != 100) std::abort();
    state.counters["find_oldest_ms"] = 1000 * one;
    state.counters["rolls_ms"] = 1000 * all;
    state.counters["rolls_over_find"] = all / one;  // goal: at most 2
  }
}
BENCHMARK(BM_RollsAgainstOneLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
