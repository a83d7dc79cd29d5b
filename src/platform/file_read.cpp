#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ulvane::platform {

namespace {

FileReadError error_from_errno(int err) {
  return FileReadError{err == ENOENT || err == ENOTDIR, std::strerror(err)};
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(error_from_errno(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_errno(EISDIR));
  // Ask for one byte more than the size: a short read of a regular file is its end, so an
  // unchanged file takes a single read. A file that grows meanwhile is read on to its end.
  std::string out;
  size_t want = static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::read(f.fd, out.data() + at, want);
    if (n < 0) {
      if (errno == EINTR) {
        out.resize(at);
        continue;
      }
      return std::unexpected(error_from_errno(errno));
    }
    out.resize(at + static_cast<size_t>(n));
    if (n == 0 || (S_ISREG(st.st_mode) && static_cast<size_t>(n) < want)) break;
    want = 65536;
  }
  return out;
}

}  // namespace ulvane::platform
