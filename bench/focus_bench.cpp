// The context packs and the reply hints through call_tool on a real Library (journal, Git history,
// full-text index), each against a one-line idrel_log into the same Library in the same run:
//  - add_nudges after idrel_log (100 workflows, three months of 5,000 lines): goal at most the log
//    write's own p50;
//  - idrel_focus and idrel_recall on a large Idrel (500 tasks, 300 decisions, 100 workflows, 24 months
//    of 3,000 lines): p50 and p99, goal p50 at most the log write's;
//  - focus without project and recall in Libraries of 100 and 1,000 Idrels: goal 1,000 at most 11x 100.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_library.hpp"
#include "core/packs/nudges.hpp"

namespace {

using namespace ulvane;
using namespace ulvane::bench;
namespace fs = std::filesystem;

std::vector<double> timed(int rounds, const std::function<void()>& f) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Mono::now();
    f();
    us.push_back(micros(Mono::now() - start));
  }
  return us;
}

std::string month_name(int m) {
  return std::to_string(2025 + m / 12) + "-" + (m % 12 < 9 ? "0" : "") + std::to_string(m % 12 + 1);
}

// What log lines are about, in turn: one line in ten speaks of deploying, as in a working log; a log
// where every line matched the request would make each search rank every line.
constexpr const char* kLogTopics[] = {"Fixed the login form",    "Wrote tests for the cart",    "Reviewed the search page",
                                      "Deployed part",           "Updated the docs",            "Cleaned the build scripts",
                                      "Tuned the database query", "Renamed the config keys",    "Added logging to the API",
                                      "Moved the page layout"};

// One Idrel written to disk: `tasks`, `decisions`, `workflows`, and `months` logs of `lines` lines.
void write_idrel(const fs::path& root, const std::string& id, int tasks, int decisions, int workflows, int months,
                 int lines) {
  const fs::path dir = idrel_dir(root, id);
  put_file(dir / "idrel.md",
           "---\ntitle: " + id + "\n---\n# " + id + "\n\n## Goal\nShip the web app.\n\n## Rules\n- Never deploy on Friday.\n");
  std::string t = "## Open\n";
  for (int i = 1; i <= tasks; ++i) t += "- [ ] T-" + std::to_string(i) + " Deploy part " + std::to_string(i) + " of the app\n";
  put_file(dir / "tasks.md", t + "## Done\n");
  std::string d = "# Decisions\n";
  for (int i = 1; i <= decisions; ++i) {
    d += "\n### D-" + std::to_string(i) + " · 2026-01-01 · Deploy rule " + std::to_string(i) + "\nDecision: Deploy with step " +
         std::to_string(i) + ".\n";
  }
  put_file(dir / "decisions.md", d);
  for (int i = 0; i < workflows; ++i) {
    put_file(dir / "workflows" / ("flow-" + std::to_string(i) + ".md"),
             "---\ntriggers: [flow " + std::to_string(i) + "]\n---\n# Flow " + std::to_string(i) + "\n\n## Steps\n- Run part " +
                 std::to_string(i) + "\n");
  }
  for (int m = 24 - months; m < 24; ++m) {
    std::string log = "# Log " + month_name(m) + "\n\n";
    for (int i = 0; i < lines; ++i) {
      log += "- " + month_name(m) + "-01 10:00 · bot · did · " + kLogTopics[i % 10] + " " + std::to_string(i) + "\n";
    }
    put_file(dir / "log" / (month_name(m) + ".md"), log);
  }
}

std::vector<double> log_writes(BenchLibrary& lib, const std::string& id, int rounds) {
  int n = 0;
  return timed(rounds, [&] {
    auto r = lib.call("idrel_log", Json{{"idrel", id}, {"text", "Deployed step " + std::to_string(++n)}});
    if (!r) throw std::runtime_error(r.error().message);
  });
}

void BM_NudgesAfterLog(benchmark::State& state) {
  BenchLibrary lib("focus");
  write_idrel(lib.root(), "web", 20, 20, 100, 3, 5000);
  lib.reopen();
  const Caller caller = caller_new("Bench");
  for (auto _ : state) {
    const Percentiles writes = percentiles(log_writes(lib, "web", 50));
    int n = 0;
    const Percentiles nudges = percentiles(timed(50, [&] {
      Json reply{{"ok", true}, {"idrel", "web"}};
      add_nudges(lib.engine(), ToolId::idrel_log, Json{{"text", "Deployed flow " + std::to_string(++n) + " again"}}, caller,
                 std::string("web"), reply);
      benchmark::DoNotOptimize(reply);
    }));
    state.counters["nudges_p50_us"] = nudges.p50_us;
    state.counters["log_p50_us"] = writes.p50_us;
    state.counters["nudges_over_log"] = nudges.p50_us / writes.p50_us;  // goal: at most 1
  }
}
BENCHMARK(BM_NudgesAfterLog)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PacksOnALargeIdrel(benchmark::State& state) {
  BenchLibrary lib("focus");
  write_idrel(lib.root(), "web", 500, 300, 100, 24, 3000);
  lib.reopen();
  for (auto _ : state) {
    const Percentiles writes = percentiles(log_writes(lib, "web", 50));
    const Percentiles focus = percentiles(timed(50, [&] {
      benchmark::DoNotOptimize(
          lib.call("idrel_focus", Json{{"project", "web"}, {"intent", "deploy part 7 of the app"}, {"bot", "Bench"}}));
    }));
    const Percentiles recall = percentiles(timed(50, [&] {
      benchmark::DoNotOptimize(lib.call("idrel_recall", Json{{"idrel", "web"}, {"task", "deploy part 7 of the app"}}));
    }));
    state.counters["log_p50_us"] = writes.p50_us;
    state.counters["focus_p50_us"] = focus.p50_us;
    state.counters["focus_p99_us"] = focus.p99_us;
    state.counters["recall_p50_us"] = recall.p50_us;
    state.counters["recall_p99_us"] = recall.p99_us;
    state.counters["focus_over_log"] = focus.p50_us / writes.p50_us;    // goal: at most 1
    state.counters["recall_over_log"] = recall.p50_us / writes.p50_us;  // goal: at most 1
  }
}
BENCHMARK(BM_PacksOnALargeIdrel)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ManyIdrels(benchmark::State& state) {
  const auto run = [](int idrels) {
    BenchLibrary lib("focus");
    for (int i = 0; i < idrels; ++i) write_idrel(lib.root(), std::to_string(i).insert(0, "p"), 3, 2, 1, 1, 10);
    lib.reopen();
    int n = 0;
    return percentiles(timed(30, [&] {
             // A fresh bot each round: no session to pick from, so focus looks through every Idrel.
             const Caller caller = caller_new("Bench " + std::to_string(++n));
             benchmark::DoNotOptimize(
                 call_tool(lib.engine(), "idrel_focus", Json{{"intent", "deploy the app"}, {"bot", "b"}}, caller));
             benchmark::DoNotOptimize(
                 call_tool(lib.engine(), "idrel_recall", Json{{"idrel", "p7"}, {"task", "deploy the app"}}, caller));
           }))
        .p50_us;
  };
  for (auto _ : state) {
    const double small = run(100), large = run(1000);
    state.counters["idrels_100_p50_us"] = small;
    state.counters["idrels_1000_p50_us"] = large;
    state.counters["ratio"] = large / small;  // goal: at most 11
  }
}
BENCHMARK(BM_ManyIdrels)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
