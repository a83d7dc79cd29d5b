// What the app tests start from: a private pipe folder and Library path, the app's AppCore over the
// real Backend with short timings, and a look at the process's threads by name.
#pragma once

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "appkit/app_core.hpp"
#include "support/access_child.hpp"
#include "support/pipe_fixtures.hpp"
#include "support/test_timings.hpp"

namespace ulvane::testing {

inline constexpr const char* kEventsThread = "ulvane-app-even";  // its name cut to 15 bytes

// The threads of this process whose name is `name`.
inline int threads_named(const std::string& name) {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(fmt::format("/proc/self/task/{}/comm", e->d_name));
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  ::closedir(dir);
  return n;
}

// Waits until exactly `n` threads have that name; false when they do not within 20 s.
inline bool await_threads(const std::string& name, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threads_named(name) != n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline AppCoreOptions fast_app_options() {
  AppCoreOptions o;
  o.access = fast_access_options();
  return o;
}

struct AppSandbox {
  PipeSandbox box;
  std::filesystem::path lib = box.lib;
  std::shared_ptr<AppCore> app(AppCoreOptions options = fast_app_options()) const {
    return start_app_core(lib, "/opt/ulvane/ulvane-mcp", std::nullopt, false, std::move(options));
  }
};

// library_holder holding the Library (attached before this returns), with `extra_env` over ours.
inline std::unique_ptr<ChildProcess> hold_library(const std::filesystem::path& lib, std::vector<std::string> extra_env = {}) {
  auto holder = std::make_unique<ChildProcess>(std::vector<std::string>{test_program("library_holder"), lib.string()},
                                               std::move(extra_env));
  holder->write_line("mode");
  if (!holder->read_line()) throw std::runtime_error("library_holder did not answer");
  return holder;
}

// A month file of `n` log lines of `month`, each with a text of 40 words no other line resembles.
inline std::string old_month_file(std::string_view month, int n, int seed) {
  std::string out = fmt::format("# Log {}\n\n", month);
  for (int i = 0; i < n; ++i) {
    std::string text;
    for (int w = 0; w < 40; ++w) text += fmt::format("{}w{}x{}", w ? " " : "", seed * 1000 + i * 50 + w, (seed + i + w) * 7919 % 10007);
    out += fmt::format("- {}-{:02} 09:00 \xC2\xB7 claude-code \xC2\xB7 did \xC2\xB7 {}\n", month, i + 1, text);
  }
  return out;
}

}  // namespace ulvane::testing
