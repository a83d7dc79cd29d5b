// idrel_ingest_chat through call_tool on a real Library (journal, Git history, full-text index):
//  - a small summary with a transcript of 1 MiB and of 2 MiB (the largest accepted), each beside its
//    floor measured in the same run: deflating the same text at level 6 plus one durable write
//    (write, fsync, rename, folder fsync) of the compressed bytes;
//  - an ingest at every list limit (300 decisions, 300 tasks, 60 workflows, 500 log lines and 200
//    questions of about 100 characters) into an Idrel whose month log already holds 10,000 and then
//    20,000 lines; the same with items of 8,000 characters (just under the 8 KB item limit).
// Every call files a new chat (a counter in its text) into an Idrel of its own, so no call meets the
// items of an earlier one. Each case reports p50 and p99 in milliseconds.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_library.hpp"
#include "core/base/atomic_write.hpp"
#include "core/library/history_batch.hpp"

namespace {

using namespace ulvane;
using namespace ulvane::bench;
namespace fs = std::filesystem;

constexpr const char* kWords[] = {"the",    "importer", "runs",   "schema",  "release", "docs",  "test",
                                  "server", "index",    "client", "token",   "review",  "merge", "branch",
                                  "config", "we",       "should", "ship",    "today",   "after", "fixing",
                                  "bug",    "in",       "parser", "because", "users",   "saw",   "errors"};

// Chat-like text of `bytes` bytes: alternating speakers, lines of 6 to 20 words drawn at random (a
// fixed seed, so both sizes compress alike).
std::string transcript_text(std::size_t bytes, int salt) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1), count(6, 20);
  std::string text = "User: chat number " + std::to_string(salt) + "\n";
  for (int turn = 0; text.size() < bytes; ++turn) {
    std::string line = turn % 2 ? "Bot:" : "User:";
    for (int n = count(rng); n > 0; --n) line += std::string(" ") + kWords[word(rng)];
    text += line + "\n";
  }
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

// An item text of about `size` characters, unique to (call, list, index).
std::string item_text(int call, const char* list, int index, std::size_t size) {
  std::string text = std::string(list) + " " + std::to_string(call) + "." + std::to_string(index) + ":";
  for (int w = 0; text.size() < size; ++w) text += std::string(" ") + kWords[(index * 7 + w) % std::size(kWords)];
  return text;
}

Json full_summary(int call, std::size_t item_size) {
  Json decisions = Json::array(), tasks = Json::array(), workflows = Json::array(), log = Json::array(),
       questions = Json::array();
  for (int i = 0; i < 300; ++i) decisions.push_back(item_text(call, "Decide", i, item_size));
  for (int i = 0; i < 300; ++i) tasks.push_back(item_text(call, "Task", i, item_size));
  for (int i = 0; i < 60; ++i) {
    workflows.push_back(Json{{"name", "flow " + std::to_string(call) + " " + std::to_string(i)},
                             {"steps", Json::array({item_text(call, "Step", i, item_size / 2),
                                                    item_text(call, "Then", i, item_size / 2)})}});
  }
  for (int i = 0; i < 500; ++i) log.push_back(item_text(call, "Did", i, item_size));
  for (int i = 0; i < 200; ++i) questions.push_back(item_text(call, "Ask", i, item_size) + "?");
  return Json{{"state", "Ingest benchmark chat " + std::to_string(call)},
              {"decisions", decisions},
              {"tasks", tasks},
              {"workflows", workflows},
              {"log", log},
              {"questions", questions}};
}

// A new Idrel whose current month log holds `lines` lines, so the ingest meets a log of that size.
std::optional<std::string> idrel_with_log(BenchLibrary& lib, int n, int lines) {
  auto made = lib.call("idrel_create", {{"title", "Chat " + std::to_string(n)}});
  if (!made) return std::nullopt;
  std::string id = (*made)["idrel"].get<std::string>();
  if (lines > 0 && !grow_month_log(lib, id, lines)) return std::nullopt;
  (void)commit_pending(lib.engine());
  return id;
}

// One timed call, its time added to `us`; false (the benchmark marked failed) when it fails.
bool timed_ingest(benchmark::State& state, BenchLibrary& lib, Json args, std::vector<double>& us) {
  const auto a = Mono::now();
  auto r = lib.call("idrel_ingest_chat", std::move(args));
  const auto b = Mono::now();
  if (!r) {
    state.SkipWithError(("idrel_ingest_chat failed: " + r.error().message).c_str());
    return false;
  }
  us.push_back(micros(b - a));
  return true;
}

void report_ms(benchmark::State& state, const char* name, const std::vector<double>& us) {
  const Percentiles p = percentiles(us);
  state.counters[std::string(name) + "_p50_ms"] = p.p50_us / 1000;
  state.counters[std::string(name) + "_p99_ms"] = p.p99_us / 1000;
}

std::string deflate6(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
  out.resize(size);
  return out;
}

void BM_IngestTranscript(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  BenchLibrary lib("ingest");
  const fs::path floor_file = lib.root() / "floor.zip";
  std::vector<double> call_us, floor_us;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = idrel_with_log(lib, ++n, 0);
    const std::string transcript = transcript_text(bytes, n);
    state.ResumeTiming();
    if (!id) {
      state.SkipWithError("set-up failed");
      break;
    }
    Json args{{"idrel", *id},
              {"title", "Launch chat " + std::to_string(n)},
              {"summary", {{"state", "Chat " + std::to_string(n)}, {"log", Json::array({"Talked it over"})}}},
              {"transcript", transcript}};
    if (!timed_ingest(state, lib, std::move(args), call_us)) break;
    const auto c = Mono::now();
    (void)atomic_write(floor_file, deflate6(transcript));
    const auto d = Mono::now();
    floor_us.push_back(micros(d - c));
  }
  report_ms(state, "call", call_us);
  report_ms(state, "floor", floor_us);
  state.counters["p50_over_floor"] = percentiles(call_us).p50_us / percentiles(floor_us).p50_us;
}
BENCHMARK(BM_IngestTranscript)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);

// range(0): lines already in the month log; range(1): characters per item.
void BM_IngestAtLimits(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::size_t item_size = static_cast<std::size_t>(state.range(1));
  BenchLibrary lib("ingest");
  std::vector<double> call_us;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = idrel_with_log(lib, ++n, lines);
    Json args{{"idrel", id.value_or("")}, {"title", "Big chat " + std::to_string(n)}, {"summary", full_summary(n, item_size)}};
    state.ResumeTiming();
    if (!id) {
      state.SkipWithError("set-up failed");
      break;
    }
    if (!timed_ingest(state, lib, std::move(args), call_us)) break;
  }
  report_ms(state, "call", call_us);
}
BENCHMARK(BM_IngestAtLimits)
    ->Args({10000, 100})
    ->Args({20000, 100})
    ->Args({10000, 8000})
    ->Args({20000, 8000})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
