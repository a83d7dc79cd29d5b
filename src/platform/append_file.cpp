/*
 * Opens, writes, optionally flushes and closes the file within one call, keeping no state in
 * between. The first error is the one returned, and the descriptor is closed on every path after a
 * successful open. Bytes written before a failure stay in the file.
 */
#include "platform/append_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ulvane::platform {

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& file, std::string_view bytes,
                                                    AppendMode mode, bool flush_to_disk) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode == AppendMode::owner_only ? 0600 : 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::error_code failure;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::error_code(errno, std::generic_category());
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!failure && flush_to_disk && ::fsync(fd) != 0) failure = std::error_code(errno, std::generic_category());
  // close can report a delayed write error, so its result counts unless an earlier failure is
  // already held.
  if (::close(fd) != 0 && !failure) failure = std::error_code(errno, std::generic_category());
  if (failure) return std::unexpected(failure);
  return {};
}

}  // namespace ulvane::platform
