#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>

#include <malloc.h>
#include <unistd.h>

namespace ulvane::platform {

pid_t current_process_id() { return ::getpid(); }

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
  // Blocks below 2 MiB come from the heap, and up to 8 MiB of free heap stays mapped: a 700 KB
  // query and its 2 MB reply reuse warm pages. Measured: the resident size grows by about 3 MB.
  (void)::mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

}  // namespace ulvane::platform
