// Parse + render of a large Idrel file: the cost must grow linearly with the size (the 2 MB run at
// most 2.2x the 1 MB run; compare the two times, or the equal bytes_per_second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/base/markdown.hpp"

namespace {

// A file shaped like a long-lived Idrel: frontmatter, many sections of bullets and prose, fenced code
// holding heading-like lines, some trailing blanks.
std::string make_markdown(std::size_t bytes) {
  std::string s = "---\nid: bench\ntags: [a, b, c]\n---\n# Bench Idrel\n\nIntro line.\n";
  for (int n = 0; s.size() < bytes; ++n) {
    s += "## Section " + std::to_string(n) + "\n";
    for (int i = 0; i < 12; ++i) {
      s += "- [ ] T-" + std::to_string(n * 12 + i) + " Some task title with a few words · p2  \n";
    }
    s += "\nA paragraph of prose that goes on for a while, as notes in a brief tend to do.\n\n";
    if (n % 4 == 0) s += "```\n## not a heading\ncode();\n```\n";
  }
  s.resize(bytes);
  return s;
}

void parse_render(const std::string& text) {
  ulvane::SectionDoc doc = ulvane::parse_sections(text);
  std::string back = ulvane::render_sections(doc);
  benchmark::DoNotOptimize(back);
}

void BM_ParseRender(benchmark::State& state) {
  const std::string text = make_markdown(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) parse_render(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseRender)->Arg(1)->Arg(2)->ArgName("MB")->Unit(benchmark::kMillisecond);

// Both sizes interleaved in each iteration, so machine noise falls on both alike; the counter is the
// 2 MB time over the 1 MB time (goal: at most 2.2).
void BM_ParseRenderRatio(benchmark::State& state) {
  const std::string one = make_markdown(std::size_t{1} << 20);
  const std::string two = make_markdown(std::size_t{2} << 20);
  using Clock = std::chrono::steady_clock;
  Clock::duration t1{}, t2{};
  for (auto _ : state) {
    auto a = Clock::now();
    parse_render(one);
    auto b = Clock::now();
    parse_render(two);
    t1 += b - a;
    t2 += Clock::now() - b;
  }
  state.counters["ratio_2mb_to_1mb"] = static_cast<double>(t2.count()) / static_cast<double>(t1.count());
}
BENCHMARK(BM_ParseRenderRatio)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
