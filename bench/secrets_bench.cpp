// find_secret and scrub_secrets on 1 MB and 2 MB of prose, of base64 and of hostile texts. Goal:
// linear, i.e. the 2 MB text takes at most 2.2 times the 1 MB one; the table after the runs gives the
// ratio and the throughput of every pair, measured in this one run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/secrets.hpp"

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string repeat(std::string_view unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

std::string prose(std::size_t size) {
  static const char* const words[] = {
      "the",     "writer",  "keeps",   "one",     "journal", "per",     "Library", "and",      "every",
      "change",  "lands",   "in",      "history", "after",   "a",       "short",   "batch",    "of",
      "writes;", "tasks",   "move",    "from",    "Open",    "to",      "Done,",   "while",    "notes",
      "wait",    "inbox",   "until",   "someone", "files",   "them.",   "See",     "idrel.md", "for",
      "goal",    "rules",   "2026-10", "v1.4.2",  "(done)",  "--",      "it's",    "fine:",    "x=3"};
  std::mt19937 rng(1);
  std::string s;
  std::size_t line = 0;
  while (s.size() < size) {
    const char* w = words[rng() % std::size(words)];
    s += w;
    line += std::string_view(w).size() + 1;
    if (line > 72) {
      s += '\n';
      line = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return s;
}

std::string base64(std::size_t size, bool wrapped) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(2);
  std::string s(size, 'A');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = (wrapped && i % 77 == 76) ? '\n' : alphabet[rng() % 64];
  }
  return s;
}

std::string no_spaces_mixed(std::size_t size) {
  static constexpr std::string_view alphabet = "abcXYZ019._-/:@=%+";
  std::mt19937 rng(3);
  std::string s(size, 'a');
  for (char& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

struct Input {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {
      {"prose", prose},
      {"base64_lines", [](std::size_t n) { return base64(n, true); }},
      {"base64_one_run", [](std::size_t n) { return base64(n, false); }},
      {"a@a.", [](std::size_t n) { return repeat("a@a.", n); }},
      {"equals_run", [](std::size_t n) { return repeat("=", n); }},
      {"dash_run", [](std::size_t n) { return repeat("-", n); }},
      {"no_spaces_letters", [](std::size_t n) { return repeat("a", n); }},
      {"no_spaces_mixed", no_spaces_mixed},
      {"jwt_trap", [](std::size_t n) { return repeat("-eyJ", n) + "."; }},
      {"url_trap", [](std::size_t n) { return repeat("a.", n) + "://"; }},
      {"assignment_trap", [](std::size_t n) { return repeat("TOKEN", n); }},
      {"email_trap", [](std::size_t n) { return repeat("a.", n) + "@x"; }},
  };
  return list;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Ratio {
  std::string name;
  double one_ms, two_ms;
};
std::vector<Ratio> ratios;

// Times the operation on the 1 MB and the 2 MB text in the same iteration, alternating which goes
// first, and keeps the fastest of each: a paired measurement in thread CPU time, so that other work
// on the machine does not decide the ratio.
void run_pair(benchmark::State& state, const std::string& name, void (*op)(const std::string&),
              const std::string& one, const std::string& two) {
  double best_one = 1e300, best_two = 1e300;
  bool two_first = false;
  auto timed = [op](const std::string& text) {
    const double t0 = thread_cpu_seconds();
    op(text);
    return thread_cpu_seconds() - t0;
  };
  for (auto _ : state) {
    if (two_first) best_two = std::min(best_two, timed(two));
    best_one = std::min(best_one, timed(one));
    if (!two_first) best_two = std::min(best_two, timed(two));
    two_first = !two_first;
  }
  state.counters["1MB_MB/s"] = 1.0 / best_one;
  state.counters["2MB_MB/s"] = 2.0 / best_two;
  state.counters["ratio"] = best_two / best_one;
  ratios.push_back({name, best_one * 1e3, best_two * 1e3});
}

void do_find(const std::string& text) { benchmark::DoNotOptimize(ulvane::find_secret(text)); }
void do_scrub(const std::string& text) { benchmark::DoNotOptimize(ulvane::scrub_secrets(text, true)); }

}  // namespace

int main(int argc, char** argv) {
  // glibc gives the top of the heap back to the system once more than twice the last large block is
  // free, which a 2 MB scrub (two 2 MB buffers) crosses and a 1 MB one does not: every 2 MB run would
  // then pay about a thousand fresh page faults that the 1 MB run never sees. Keeping the heap makes
  // the ratio measure the scanning, which is what has to be linear.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  static std::map<std::string, std::pair<std::string, std::string>> texts;
  struct Op {
    const char* prefix;
    void (*run)(const std::string&);
  };
  for (const Input& in : inputs()) {
    auto& pair = texts[in.name] = {in.make(kMiB), in.make(2 * kMiB)};
    for (const Op op : {Op{"find/", do_find}, Op{"scrub/", do_scrub}}) {
      const std::string name = op.prefix + std::string(in.name);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [name, &pair, run = op.run](benchmark::State& s) {
                                     run_pair(s, name, run, pair.first, pair.second);
                                   })
          ->Iterations(15)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-26s %12s %12s %9s %9s %8s\n", "fastest of 15 (cpu)", "1 MB ms", "2 MB ms", "1 MB MB/s",
              "2 MB MB/s", "2MB/1MB");
  for (const Ratio& r : ratios) {
    const double ratio = r.two_ms / r.one_ms;
    std::printf("%-26s %12.3f %12.3f %9.1f %9.1f %7.2fx%s\n", r.name.c_str(), r.one_ms, r.two_ms,
                1e3 / r.one_ms, 2e3 / r.two_ms, ratio, ratio <= 2.2 ? "" : "  above 2.2");
  }
  benchmark::Shutdown();
  return 0;
}
