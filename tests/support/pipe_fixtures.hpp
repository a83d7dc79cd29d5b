// Small fixtures of the socket and pipe tests: a private temp folder, an environment variable set for
// one test, and a forked child that runs a function (optionally as another user) and reports through
// its exit code.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace ulvane::testing {

class PipeTempDir {
 public:
  // Short path under /tmp: socket paths must stay within the system's 107 bytes.
  PipeTempDir() {
    std::string tmpl = "/tmp/ulv-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0700);
  }
  PipeTempDir(const PipeTempDir&) = delete;
  PipeTempDir& operator=(const PipeTempDir&) = delete;
  ~PipeTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline constexpr uid_t kNobodyUid = 65534;

// Runs `body` in a forked child, first switching to `uid` when given; returns the child's exit code
// (or 128 + signal). Only for tests that have no other threads running at the fork.
inline int run_in_child(std::optional<uid_t> uid, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace ulvane::testing
