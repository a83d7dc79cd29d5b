/*
 * Opens the file anew, tries the exclusive lock without waiting, and unlocks again if it got it,
 * so the probe leaves no lock behind.
 */
#include "platform/lock_probe.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ulvane::platform {

bool probe_file_lock(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) ::flock(fd, LOCK_UN);
  ::close(fd);
  return rc == 0;
}

}  // namespace ulvane::platform
