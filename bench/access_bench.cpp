// Round trips through the Backend's route_call in Local mode (hand-off to the writer thread and back)
// against call_tool run directly on the same Engine inside the writer thread, in one run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <vector>

#include "core/access/backend.hpp"
#include "core/library/engine.hpp"
#include "core/dispatch/call_tool.hpp"

using namespace ulvane;
using Steady = std::chrono::steady_clock;

namespace {

struct Stats {
  double p50, p99;
};

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. It
// needs at least one sample: with the 400 taken per way, p50 is the sorted element at index 200
// and p99 the one at index 396.
Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Json args_for(const std::string& tool, const std::string& id, int i) {
  if (tool == "idrel_log") return Json{{"idrel", id}, {"text", "bench line " + std::to_string(i)}};
  return Json::object();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ulvane-access-bench-XXXXXX";
  const std::filesystem::path lib = std::filesystem::path(::mkdtemp(tmpl)) / "Library";
  const int n = 400;
  {
    // The inner block destroys the Backend before remove_all deletes the folder its Library lives
    // in.
    Backend backend(lib, "ulvane-bench");
    const Caller caller = caller_new("Bench bot");
    auto created = backend.route_call("idrel_create", Json{{"title", "Bench"}}, caller);
    if (!created) {
      std::fprintf(stderr, "setup failed: %s\n", core_error_display(created.error()).c_str());
      return 1;
    }
    const std::string id = (*created)["idrel"];
    auto mode = backend.current_mode();
    std::printf("%-10s %12s %12s %12s %12s %8s\n", "tool", "direct p50", "direct p99", "routed p50", "routed p99",
                "p50 +%");
    for (const std::string tool : {"idrel_ping", "idrel_log"}) {
      // Interleave the two ways in rounds so machine load hits both alike.
      std::vector<double> routed, direct;
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < n / 4; ++i) {
          auto t0 = Steady::now();
          auto r = backend.route_call(tool, args_for(tool, id, i), caller);
          routed.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
          // Checked after the clock has stopped, so the test costs the sample nothing; one failed
          // call ends the run.
          if (!r) return 1;
        }
        // Waiting on this future keeps the locals the lambda captures by reference alive until it
        // has finished, and keeps routed calls from overlapping the direct ones.
        std::promise<std::vector<double>> done;
        auto fut = done.get_future();
        (void)mode->core->send([&, round](Engine& engine) {
          std::vector<double> us;
          // The offset keeps direct log lines apart from the routed ones, which use 0 to 99 in
          // each round: round 3 with i = 99 gives 101299. Both clock reads happen on the writer
          // thread, so the hand-off isn't counted.
          for (int i = 0; i < n / 4; ++i) {
            auto t0 = Steady::now();
            (void)call_tool(engine, tool, args_for(tool, id, 100000 + round * n + i), caller);
            us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
          }
          done.set_value(std::move(us));
        });
        auto us = fut.get();
        direct.insert(direct.end(), us.begin(), us.end());
      }
      Stats d = stats(direct), r = stats(routed);
      std::printf("%-10s %10.1fus %10.1fus %10.1fus %10.1fus %7.1f%%\n", tool.c_str(), d.p50, d.p99, r.p50, r.p99,
                  100.0 * (r.p50 - d.p50) / d.p50);
    }
  }
  std::filesystem::remove_all(lib.parent_path());
  return 0;
}
