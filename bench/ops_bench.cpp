// Tool calls through call_tool on a real Library (journal, Git history, full-text index), against
// the file-system floor measured in the same run: a write + fsync + rename of the same bytes.
//  - idrel_log into a month log of 5,000 lines, in a Library of 200 Idrels;
//  - idrel_read of one section of a 1 MB file;
//  - idrel_history (limit 10) over 10,000 and then 20,000 commits, for an Idrel written last (the walk
//    stops early) and one written only at the start (the walk visits every commit);
//  - undo of one line of a 5,000-line month log after 100 later appends, against the idrel_log calls
//    to the same log in the same run;
//  - idrel_note of a new text into an inbox of 2,000 and 4,000 items (the similarity scan), and
//    idrel_decide superseding an entry of a decisions.md of 1,000 and 2,000 entries, each beside an
//    idrel_log on the same Idrel in the same run (doubling the file should cost at most 2.2x).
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
#include "core/ops/undo.hpp"
#include "bench_library.hpp"

namespace {

using namespace ulvane;
namespace fs = std::filesystem;
using namespace ulvane::bench;

constexpr int kIdrels = 200;
constexpr int kLogLines = 5000;

void report(benchmark::State& state, const std::vector<double>& call_us, const std::vector<double>& floor_us) {
  const Percentiles call = percentiles(call_us), floor = percentiles(floor_us);
  state.counters["p50_us"] = call.p50_us;
  state.counters["p99_us"] = call.p99_us;
  state.counters["floor_p50_us"] = floor.p50_us;
  state.counters["floor_p99_us"] = floor.p99_us;
  state.counters["p50_over_floor"] = call.p50_us / floor.p50_us;
  state.counters["p99_over_floor"] = call.p99_us / floor.p99_us;
}

void BM_IdrelLog(benchmark::State& state) {
  BenchLibrary lib;
  for (int i = 0; i < kIdrels; ++i) {
    if (!lib.call("idrel_create", {{"title", "Project " + std::to_string(i)}})) {
      state.SkipWithError("idrel_create failed");
      return;
    }
  }
  const std::optional<fs::path> log = grow_month_log(lib, "project-7", kLogLines);
  if (!log) {
    state.SkipWithError("idrel_log failed");
    return;
  }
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
    const std::string bytes = read_all(*log);
    const auto c = Mono::now();
    (void)atomic_write(floor_file, bytes);
    const auto d = Mono::now();
    call_us.push_back(micros(b - a));
    floor_us.push_back(micros(d - c));
  }
  report(state, call_us, floor_us);
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(*log));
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

// One journaled write and its own commit, made the way the writer makes them but without the file
// sync of the guarded write, so 20,000 commits build in seconds.
bool add_commit(Engine& engine, const std::string& idrel, int n) {
  const std::string rel = "projects/" + idrel + "/tasks.md";
  const std::string text = "## Open\n- [ ] T-001 Step " + std::to_string(n) + "\n## Done\n";
  std::ofstream(join_rel(engine.root(), rel), std::ios::binary | std::ios::trunc) << text;
  JournalWrite w;
  w.undo_id = new_undo_id(static_cast<std::uint64_t>(n));
  w.bot = "Bench Bot";
  w.idrel = idrel;
  w.tool = "task_add";
  w.what = "Step " + std::to_string(n);
  w.at = 1765700000 + n;
  if (!engine.journal->record_write(w, {FileChange{rel, std::nullopt, text}})) return false;
  HistoryBatch batch;
  batch.bot = w.bot;
  batch.bot_slug = "bench-bot";
  batch.undo_ids = {w.undo_id};
  batch.lines = {"task_add: " + w.what};
  batch.tools = {"task_add"};
  batch.idrel = idrel;
  batch.paths = {rel};
  auto commit = engine.history->commit_paths({rel}, batch.bot, batch.bot_slug, batch_commit_message(batch), w.at, 60);
  return commit && engine.journal->set_commit_id({w.undo_id}, *commit);
}

void BM_IdrelHistory(benchmark::State& state) {
  BenchLibrary lib;
  for (const char* title : {"Early", "Busy"}) {
    if (!lib.call("idrel_create", {{"title", title}})) {
      state.SkipWithError("idrel_create failed");
      return;
    }
  }
  (void)commit_pending(lib.engine());
  int made = 0;
  // Walks per measured size and Idrel: the full walk is slow, the early stop is not.
  constexpr int kFullWalks = 15;
  constexpr int kShortWalks = 200;
  std::vector<double> recent[2], full[2];
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      for (; made < 10000 * (round + 1); ++made) {
        if (!add_commit(lib.engine(), "busy", made)) {
          state.SkipWithError("commit failed");
          return;
        }
      }
      for (int i = 0; i < kShortWalks + kFullWalks; ++i) {
        const bool walk_all = i >= kShortWalks;
        const auto a = Mono::now();
        auto r = lib.call("idrel_history", {{"idrel", walk_all ? "early" : "busy"}, {"limit", 10}});
        const auto b = Mono::now();
        if (!r || (*r)["count"] != (walk_all ? 1 : 10)) {
          state.SkipWithError("idrel_history failed");
          return;
        }
        (walk_all ? full : recent)[round].push_back(micros(b - a));
      }
    }
  }
  const Percentiles r10 = percentiles(recent[0]), r20 = percentiles(recent[1]);
  const Percentiles f10 = percentiles(full[0]), f20 = percentiles(full[1]);
  state.counters["recent_10k_p50_us"] = r10.p50_us;
  state.counters["recent_10k_p99_us"] = r10.p99_us;
  state.counters["recent_20k_p50_us"] = r20.p50_us;
  state.counters["recent_20k_p99_us"] = r20.p99_us;
  state.counters["full_10k_p50_us"] = f10.p50_us;
  state.counters["full_10k_p99_us"] = f10.p99_us;
  state.counters["full_20k_p50_us"] = f20.p50_us;
  state.counters["full_20k_p99_us"] = f20.p99_us;
  state.counters["full_20k_over_10k_p50"] = f20.p50_us / f10.p50_us;
}
BENCHMARK(BM_IdrelHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UndoOneLogLine(benchmark::State& state) {
  BenchLibrary lib;
  if (!lib.call("idrel_create", {{"title", "Undo"}})) {
    state.SkipWithError("idrel_create failed");
    return;
  }
  const std::optional<fs::path> log = grow_month_log(lib, "undo", kLogLines);
  if (!log) {
    state.SkipWithError("idrel_log failed");
    return;
  }

  std::vector<double> undo_us, log_us;
  int n = 0;
  for (auto _ : state) {
    auto target = lib.call("idrel_log", {{"idrel", "undo"}, {"text", "Target " + std::to_string(++n)}});
    if (!target) {
      state.SkipWithError("idrel_log failed");
      return;
    }
    for (int i = 0; i < 100; ++i) {
      const auto a = Mono::now();
      auto r = lib.call("idrel_log", {{"idrel", "undo"}, {"text", "Later " + std::to_string(n) + "." + std::to_string(i)}});
      const auto b = Mono::now();
      if (!r) {
        state.SkipWithError("idrel_log failed");
        return;
      }
      log_us.push_back(micros(b - a));
    }
    const auto a = Mono::now();
    auto r = undo(lib.engine(), "Ulvane app", (*target)["undo_id"].get<std::string>());
    const auto b = Mono::now();
    if (!r || r->contains("warning")) {
      state.SkipWithError("undo failed");
      return;
    }
    undo_us.push_back(micros(b - a));
  }
  const Percentiles u = percentiles(undo_us), l = percentiles(log_us);
  state.counters["undo_p50_us"] = u.p50_us;
  state.counters["undo_p99_us"] = u.p99_us;
  state.counters["log_p50_us"] = l.p50_us;
  state.counters["log_p99_us"] = l.p99_us;
  state.counters["undo_over_log_p50"] = u.p50_us / l.p50_us;
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(*log));
}
BENCHMARK(BM_UndoOneLogLine)->Iterations(30)->Unit(benchmark::kMicrosecond);

// Words no other item shares, so that the duplicate check finds nothing alike and scans everything.
std::string fresh_words(std::mt19937& rng, int n) {
  static const char* const kSyllables[] = {"ka", "ro", "mi", "tu", "sel", "van", "dor", "pli", "quo", "zen"};
  std::string out;
  for (int w = 0; w < n; ++w) {
    if (!out.empty()) out += ' ';
    for (int k = 0; k < 4; ++k) out += kSyllables[rng() % 10];
  }
  return out;
}

// Times `measured` and an idrel_log on the same Idrel, turn about, and reports both.
template <class Call>
void beside_log(benchmark::State& state, BenchLibrary& lib, const std::string& idrel, Call measured) {
  std::vector<double> call_us, log_us;
  int n = 0;
  for (auto _ : state) {
    const auto a = Mono::now();
    const bool ok = measured(++n);
    const auto b = Mono::now();
    auto r = lib.call("idrel_log", {{"idrel", idrel}, {"text", "Beside " + std::to_string(n)}});
    const auto c = Mono::now();
    if (!ok || !r) {
      state.SkipWithError("a call failed");
      return;
    }
    call_us.push_back(micros(b - a));
    log_us.push_back(micros(c - b));
  }
  const Percentiles t = percentiles(call_us), l = percentiles(log_us);
  state.counters["p50_us"] = t.p50_us;
  state.counters["p99_us"] = t.p99_us;
  state.counters["log_p50_us"] = l.p50_us;
  state.counters["log_p99_us"] = l.p99_us;
}

void BM_NoteIntoInbox(benchmark::State& state) {
  BenchLibrary lib;
  if (!lib.call("idrel_create", {{"title", "Inbox"}})) {
    state.SkipWithError("idrel_create failed");
    return;
  }
  std::mt19937 rng(7);
  auto first = lib.call("idrel_note", {{"idrel", "inbox"}, {"text", fresh_words(rng, 8)}});
  if (!first) {
    state.SkipWithError("idrel_note failed");
    return;
  }
  // The inbox grown in place from the shape of the item the tool wrote.
  const fs::path inbox = idrel_file(lib.root(), "inbox", "inbox.md");
  std::string text = read_all(inbox);
  const std::string item = text.substr(text.rfind("\n- ") + 1);
  const std::string head = item.substr(0, item.rfind(" \xC2\xB7 ") + 4);
  for (int64_t i = 1; i < state.range(0); ++i) text += head + fresh_words(rng, 8) + "\n";
  (void)atomic_write(inbox, text);
  beside_log(state, lib, "inbox", [&](int) {
    return static_cast<bool>(lib.call("idrel_note", {{"idrel", "inbox"}, {"text", fresh_words(rng, 8)}}));
  });
  state.counters["items"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_NoteIntoInbox)->Arg(2000)->Arg(4000)->Iterations(60)->Unit(benchmark::kMicrosecond);

void BM_DecideSuperseding(benchmark::State& state) {
  BenchLibrary lib;
  if (!lib.call("idrel_create", {{"title", "Choices"}})) {
    state.SkipWithError("idrel_create failed");
    return;
  }
  auto first = lib.call("idrel_decide", {{"idrel", "choices"}, {"title", "Start"}, {"decision", "Begin here"}, {"why", "a first entry"}});
  if (!first) {
    state.SkipWithError("idrel_decide failed");
    return;
  }
  // decisions.md grown in place: the tool's first entry, then numbered entries of the same shape.
  const fs::path file = idrel_file(lib.root(), "choices", "decisions.md");
  std::string text = read_all(file);
  const std::string entry = text.substr(text.find("\n### D-001"));
  const int64_t entries = state.range(0);
  for (int64_t i = 2; i <= entries; ++i) {
    std::string e = entry;
    const std::string id = "D-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    e.replace(e.find("D-001"), 5, id);
    text += e;
  }
  (void)atomic_write(file, text);
  beside_log(state, lib, "choices", [&](int n) {
    // Each call supersedes an entry from the middle of the file that nothing superseded yet.
    const std::string target = "D-" + std::to_string(entries / 2 + n);
    return static_cast<bool>(lib.call("idrel_decide", {{"idrel", "choices"}, {"title", "Replace " + target},
                                                       {"decision", "Do it anew"}, {"why", "bench"},
                                                       {"supersedes", target}}));
  });
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_DecideSuperseding)->Arg(1000)->Arg(2000)->Iterations(60)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
