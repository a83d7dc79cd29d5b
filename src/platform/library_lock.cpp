#include "platform/library_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ulvane::platform {

std::error_code open_lock_file(const std::string& path, LockFile& out) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  out = LockFile(fd);
  return {};
}

std::error_code try_lock(LockFile& f, LockAttempt& out) {
  for (;;) {
    if (::flock(f.fd(), LOCK_EX | LOCK_NB) == 0) {
      out = LockAttempt::taken;
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      out = LockAttempt::held_elsewhere;
      return {};
    }
    return {errno, std::generic_category()};
  }
}

// Written over the old text, then cut to length: cutting the file to nothing first would free its
// block on the disk and take a new one, which costs a third of a millisecond on every open.
std::error_code rewrite_lock_content(LockFile& f, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(f.fd(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(f.fd(), static_cast<off_t>(text.size())) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace ulvane::platform
