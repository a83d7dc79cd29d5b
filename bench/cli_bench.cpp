// ulvane as a whole program, in one run: `ulvane detect` against the spawn floor (a program that
// prints one line; goal: detect at most 3x the floor), and `ulvane status` on a profile whose
// ~/.claude.json is 10 MB (reported). Each run is started, read to its end and waited for.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "connect_bench_parts.hpp"
#include "platform/child_process.hpp"

using namespace ulvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using bench::median;

namespace {

// Milliseconds from the start to the end of the output; the exit code must be 0.
double run_ms(const std::vector<std::string>& argv) {
  const auto t0 = Steady::now();
  auto child = platform::ChildProcess::spawn(argv);
  if (!child) std::abort();
  child->close_input();
  char buf[65536];
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(child->output_fd(), buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
  std::optional<int> status;
  while (!(status = child->try_wait())) ::usleep(50);
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  if (total == 0 || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main() {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string ulvane = (bin / "ulvane").string();
  char tmpl[] = "/tmp/ulvane-cli-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path home = root / "home";
  const fs::path appdata = home / ".config";
  fs::create_directories(home / ".claude");
  fs::create_directories(home / ".cursor");
  fs::create_directories(appdata / "Claude");
  const std::vector<std::string> profile{"--home", home.string(), "--appdata", appdata.string()};
  auto with = [&](std::vector<std::string> argv) {
    argv.insert(argv.end(), profile.begin(), profile.end());
    return argv;
  };
  const auto floor_argv = std::vector<std::string>{"/bin/echo", "Profile: home"};
  const auto detect_argv = with({ulvane, "detect"});

  std::vector<double> floor_ms, detect_ms;
  for (int i = 0; i < 40; ++i) {
    floor_ms.push_back(run_ms(floor_argv));
    detect_ms.push_back(run_ms(detect_argv));
  }
  std::printf("ulvane detect: median %.2f ms; spawn floor (/bin/echo) %.2f ms; ratio %.2f (goal <= 3)\n",
              median(detect_ms), median(floor_ms), median(detect_ms) / median(floor_ms));

  std::ofstream(home / ".claude.json", std::ios::binary) << bench::claude_json(10u << 20);
  const auto status_argv = with({ulvane, "status", "--library", (root / "Library").string()});
  std::vector<double> status_ms;
  for (int i = 0; i < 9; ++i) status_ms.push_back(run_ms(status_argv));
  std::printf("ulvane status with a 10 MB ~/.claude.json: median %.2f ms (%.1fx the floor)\n", median(status_ms),
              median(status_ms) / median(floor_ms));
  fs::remove_all(root);
  return 0;
}
