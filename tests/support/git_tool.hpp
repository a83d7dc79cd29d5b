// Git itself, run on a history as a user would run it: `git fsck` and `git count-objects` read the
// repository with Git's own code, not with the library the product uses.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace ulvane::testing {

struct GitRun {
  int exit_code = -1;  // -1 when git could not be started or did not exit normally
  std::string out;     // its standard output
};

inline GitRun run_git(const std::filesystem::path& repo, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = platform::ChildProcess::spawn(argv);
  GitRun run;
  if (!child) return run;
  child->close_input();
  char buf[4096];
  for (ssize_t n; (n = ::read(child->output_fd(), buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  for (;;) {
    if (auto status = child->try_wait()) {
      if (WIFEXITED(*status)) run.exit_code = WEXITSTATUS(*status);
      return run;
    }
    ::poll(nullptr, 0, 5);
  }
}

// `git fsck --full --strict`: its exit code and what it reports (dangling objects too).
inline GitRun git_fsck(const std::filesystem::path& repo) { return run_git(repo, {"fsck", "--full", "--strict"}); }

// `git count-objects -v`, line by line: count, size, in-pack, packs, size-pack, garbage, ...
inline std::map<std::string, long long> git_count_objects(const std::filesystem::path& repo) {
  std::map<std::string, long long> out;
  const GitRun run = run_git(repo, {"count-objects", "-v"});
  size_t pos = 0;
  while (pos < run.out.size()) {
    size_t nl = run.out.find('\n', pos);
    if (nl == std::string::npos) nl = run.out.size();
    const std::string line = run.out.substr(pos, nl - pos);
    if (const size_t colon = line.find(": "); colon != std::string::npos) {
      out[line.substr(0, colon)] = std::stoll(line.substr(colon + 2));
    }
    pos = nl + 1;
  }
  return out;
}

}  // namespace ulvane::testing
