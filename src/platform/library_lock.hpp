// The Library lock: an exclusive lock on one open file, taken without waiting. flock() locks belong to
// the open file description, so a second open in the holder's own process is refused like any other
// process, and closing some other descriptor of the same file never drops the lock.
#pragma once

#include <string>
#include <system_error>

#include "platform/owned_fd.hpp"

namespace ulvane::platform {

class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  OwnedFd fd_;
};

enum class LockAttempt { taken, held_elsewhere };

// Opens (creating when missing, 0600, never truncating, close-on-exec) the lock file at `path`.
std::error_code open_lock_file(const std::string& path, LockFile& out);
// Tries the exclusive lock without waiting; `held_elsewhere` when another open file holds it.
std::error_code try_lock(LockFile& f, LockAttempt& out);
// Replaces the file's content by `text` (best effort: the caller ignores failures).
std::error_code rewrite_lock_content(LockFile& f, const std::string& text);

}  // namespace ulvane::platform
