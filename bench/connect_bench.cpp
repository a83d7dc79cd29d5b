// AI tool connection, in one run:
//  - parse_jsonc of a generated 1 MB ~/.claude.json against nlohmann::json::parse of the same bytes
//    (goal: at most 1.5x);
//  - plan_connect on files of 1 MB and 2 MB (goal: the 2 MB plan at most 2.2x the 1 MB one), 20 MB shown;
//  - run_server_test on the ulvane-mcp beside this program against the spawn floor: start /bin/cat,
//    write a line, read it back, kill and wait.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connect_bench_parts.hpp"
#include "connect/connect_plan.hpp"
#include "connect/jsonc_reader.hpp"
#include "connect/server_test.hpp"
#include "platform/child_process.hpp"

using namespace ulvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using bench::claude_json;
using bench::median;

namespace {

// Returns the shortest wall time of `rounds` runs in milliseconds, as other load on the machine
// can only lengthen a run. Whatever f creates and destroys is timed with it.
template <class F>
double best_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Steady::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string mb = claude_json(1 << 20);
  // The parsed document dies inside the lambda, so freeing it counts here as it does in the
  // nlohmann run below.
  const double jsonc = best_ms(15, [&] {
    auto doc = connect::parse_jsonc(mb);
    if (!doc) std::abort();
  });
  const double nlohmann_ms = best_ms(15, [&] {
    auto v = nlohmann::json::parse(mb);
    if (v.empty()) std::abort();
  });
  std::printf("parse 1 MB: parse_jsonc %.2f ms, nlohmann %.2f ms, ratio %.2f (goal <= 1.5)\n", jsonc, nlohmann_ms,
              jsonc / nlohmann_ms);

  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/ulvane-connect-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  // Home lies under the temporary root, so the plan works on the generated file and not on the
  // user's own.
  const connect::Profile profile{root / "home", root / "home" / ".config", false};
  const connect::ServerTarget target{root / "bin" / "ulvane-mcp", root / "Library"};
  fs::create_directories(profile.home);
  double plan_ms[3] = {};
  const std::size_t sizes[3] = {1u << 20, 2u << 20, 20u << 20};
  for (int i = 0; i < 3; ++i) {
    // The unnamed stream closes at the end of this statement, so the whole file is written before
    // the plan reads it. Each size replaces the last.
    std::ofstream(profile.home / ".claude.json", std::ios::binary) << claude_json(sizes[i]);
    plan_ms[i] = best_ms(i == 2 ? 3 : 10, [&] {
      auto plan = connect::plan_connect(connect::ToolId::claude_code, profile, target);
      if (!plan) std::abort();
    });
  }
  std::printf("plan_connect: 1 MB %.2f ms, 2 MB %.2f ms (ratio %.2f, goal <= 2.2), 20 MB %.2f ms\n", plan_ms[0],
              plan_ms[1], plan_ms[1] / plan_ms[0], plan_ms[2]);

  // Found from the running program's own path, so the current directory doesn't matter.
  const fs::path mcp = fs::read_symlink("/proc/self/exe").parent_path() / "ulvane-mcp";
  const Json entry = {{"command", mcp.string()}, {"args", {"--library", target.library.string()}}};
  std::vector<double> test_ms, floor_ms;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Steady::now();
    const connect::ServerTestResult r = connect::run_server_test(entry, std::chrono::seconds(20));
    test_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (!r.ok) {
      std::fprintf(stderr, "server test failed: %s\n", r.detail.c_str());
      return 1;
    }
    // The floor runs in the same round as the server test, so both meet similar machine load.
    const auto f0 = Steady::now();
    auto cat = platform::ChildProcess::spawn({"/bin/cat"});
    // write_input's result tests true on failure.
    if (!cat || cat->write_input("ping\n")) std::abort();
    // The read waits for cat's echo, which puts the full round trip into the floor.
    char buf[8];
    if (::read(cat->output_fd(), buf, sizeof buf) <= 0) std::abort();
    cat->kill_and_wait();
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - f0).count());
  }
  // With 10 samples, median picks index 5 after sorting, the upper of the two middle values.
  std::printf("run_server_test on ulvane-mcp: median %.2f ms; spawn floor %.2f ms; ratio %.1f\n", median(test_ms),
              median(floor_ms), median(test_ms) / median(floor_ms));
  fs::remove_all(root);
  return 0;
}
