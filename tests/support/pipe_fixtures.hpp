// Small fixtures of the socket and pipe tests: a private temp folder, an environment variable set for
// one test, and a forked child that runs a function (optionally as another user) and reports through
// its exit code.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/env_guard.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane::testing {

// What every pipe test starts from: its own short temp folder, the pipe folder set to "sock" in it
// for the test's length, and a Library path "lib" there (not made).
struct PipeSandbox {
  PipeTempDir tmp;
  std::filesystem::path pipe_dir = tmp / "sock";
  EnvGuard env{"ULVANE_PIPE_DIR", pipe_dir.string()};
  std::filesystem::path lib = tmp / "lib";
};

inline constexpr uid_t kNobodyUid = 65534;

// In a forked child: becomes the nobody user; with `keep_dac_override` it keeps the right to pass
// file permissions, as a privileged process of another user would have. Returns 0, or 20 when the
// capability cannot be kept here, 99 when the user cannot be switched. System calls only.
inline int become_other_user(bool keep_dac_override) {
  if (keep_dac_override && ::prctl(PR_SET_KEEPCAPS, 1) != 0) return 20;
  if (::setresgid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) return 99;
  if (::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) return 99;
  if (keep_dac_override) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0) return 20;
    data[0].effective |= 1u << CAP_DAC_OVERRIDE;
    if (::syscall(SYS_capset, &hdr, data) != 0) return 20;
  }
  return 0;
}

// A unix socket address for `path` (system calls only).
inline sockaddr_un unix_address(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  return addr;
}

// A frame's length prefix: 4 bytes, little-endian.
inline std::string le32(std::uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return s;
}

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
