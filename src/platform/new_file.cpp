/*
 * Creates the file exclusively, sets its mode, writes the bytes and flushes them, keeping the
 * first error met on the way.
 */
#include "platform/new_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvane::platform {

namespace {

std::unexpected<NewFileError> failure(int err) {
  return std::unexpected(NewFileError{err == EEXIST, std::error_code(err, std::system_category())});
}

}  // namespace

std::expected<void, NewFileError> create_new_file(const std::filesystem::path& file, std::string_view bytes,
                                                  mode_t mode) {
  // 0600 until the mode is set, so a private file's copy is never readable by others.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno);
  // fchmod isn't subject to the umask, unlike the mode given to open.
  int err = ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
  // A write may take only part of the bytes; the view shrinks to what is left.
  while (err == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Closes after a failure too, without replacing an earlier error.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failure(err);
  return {};
}

}  // namespace ulvane::platform
