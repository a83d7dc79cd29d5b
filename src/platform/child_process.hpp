// A child program with piped standard input and output. Started directly (posix_spawnp: PATH search
// for a bare name, never a shell) with our environment plus the given variables over it; standard
// error goes to /dev/null unless kept; no other descriptor of ours reaches it. A write to an input the
// child closed fails with EPIPE and never raises SIGPIPE. Destroying a running child kills it
// (SIGKILL) and waits for it. A child started in its own process group is ended with its whole
// group, so what it started in turn (a shell's or a launcher's server) goes with it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

struct SpawnOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set in the child over our environment
  bool keep_stderr = false;                              // share ours instead of /dev/null
  bool own_process_group = false;                        // the child leads a new group, ended as one
};

class ChildProcess {
 public:
  static std::expected<ChildProcess, std::error_code> spawn(const std::vector<std::string>& argv,
                                                            const SpawnOptions& options = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // All of `bytes`, or the error that stopped it (EPIPE once the child closed its input).
  std::error_code write_input(std::string_view bytes);
  void close_input();
  int output_fd() const { return out_.get(); }
  // Hands the read end of the child's output to the caller, who closes it.
  int release_output();
  // SIGKILL (a child that already ended is fine) to the child, or to its whole group, then wait for
  // it however long it takes.
  void kill_and_wait();
  // The wait status once the child has ended, without blocking. The rest of its own group, if it
  // has one, is ended before the child is reaped.
  std::optional<int> try_wait();

 private:
  ChildProcess(pid_t pid, int in, int out, bool group) : pid_(pid), in_(in), out_(out), group_(group) {}
  void kill_group();
  pid_t pid_ = -1;
  OwnedFd in_;
  OwnedFd out_;
  bool group_ = false;
  bool reaped_ = false;
};

}  // namespace ulvane::platform
