#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

namespace ulvane::platform {

pid_t current_process_id() { return ::getpid(); }

bool process_exists(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 checks without sending anything; EPERM means the process is there but not ours.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void write_to_stderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

void write_to_stdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void end_process_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void keep_freed_memory_for_reuse() {
  // Blocks below 8 MiB come from the heap, and up to 16 MiB of free heap stays mapped: a 700 KB
  // query and its 2 MB reply, or the journal record of a 1 MB file (its two texts in one 2 MB
  // row), reuse warm pages instead of mapping fresh ones for every copy; a write to a 1 MB log
  // takes about half the time. The resident size keeps what the largest recent call needed.
  (void)::mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace ulvane::platform
