// A child process for tests, with piped stdin and stdout: write a line, read a line, kill it. Started
// through the platform's child process layer; the child shares the test's standard error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace ulvane::testing {

class ChildProcess {
 public:
  // `extra_env` holds "NAME=value" texts set over the test's environment.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  void write_line(const std::string& line);
  // The next stdout line, or none when the child closed it or the time ran out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void close_stdin();
  void kill9();
  // Exit status (as from waitpid) once the child ended, waiting up to `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  static platform::ChildProcess start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);
  platform::ChildProcess child_;
  std::string buffer_;
};

// Path of a helper program built from tests/programs/.
std::string test_program(const std::string& name);

}  // namespace ulvane::testing
