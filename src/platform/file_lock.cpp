/*
 * Both calls turn a failed flock() into an error code from errno; only the waiting one retries,
 * when a signal interrupted it.
 */
#include "platform/file_lock.hpp"

#include <cerrno>

#include <sys/file.h>

namespace ulvane::platform {

std::error_code lock_exclusive_waiting(LockFile& f) {
  while (::flock(f.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return {errno, std::generic_category()};
  }
  return {};
}

std::error_code unlock(LockFile& f) {
  if (::flock(f.fd(), LOCK_UN) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace ulvane::platform
