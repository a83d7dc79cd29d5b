/*
 * Reads a whole file into memory in blocks and reports a failure with its system text and whether
 * the file is missing, which includes a path that runs through something other than a folder.
 */
#include "core/store/file_bytes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ulvane {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

FileReadError error_from_errno(int err) {
  return FileReadError{err == ENOENT || err == ENOTDIR, std::strerror(err)};
}

}  // namespace

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file) {
  // Cleared so that an older error is not reported; a failure that sets none becomes EIO.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rbe"));
  if (!f) return std::unexpected(error_from_errno(errno != 0 ? errno : EIO));
  std::string out;
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    // A short read means the end or an error, and ferror tells which, so a partial text is not
    // returned as whole.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return std::unexpected(error_from_errno(errno != 0 ? errno : EIO));
      break;
    }
  }
  return out;
}

}  // namespace ulvane
