/*
 * Creates, reads, writes and flushes files and switches links through direct system calls, with
 * failures reported from errno. A descriptor from create_exclusive can go to write_all and then
 * sync_fd, while sync_dir flushes the folder's own entries. switch_link builds on make_private_dir
 * and sync_dir.
 */
#include "platform/install_files.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvane::platform {

namespace {
// Must run before any other call that may change errno; switch_link therefore keeps its result
// before the unlink.
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<std::filesystem::path, std::error_code> make_private_dir(const std::filesystem::path& parent,
                                                                       std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's in place, so pattern is the finished path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  return std::filesystem::path(pattern);
}

std::expected<OwnedFd, std::error_code> create_exclusive(const std::filesystem::path& file, mode_t mode) {
  OwnedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  // The umask trims the mode given to open but not this one: under umask 077 a mode of 0755 would
  // otherwise end as 0700.
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  return fd;
}

std::expected<OwnedFd, std::error_code> open_for_reading(const std::filesystem::path& file) {
  OwnedFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take fewer bytes than offered: if 4 of 10 go out, the next turn offers the last
    // 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<size_t, std::error_code> read_some(int fd, char* buf, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code sync_fd(int fd) { return ::fsync(fd) == 0 ? std::error_code{} : last_error(); }

std::error_code sync_dir(const std::filesystem::path& dir) {
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  if (::fsync(fd.get()) != 0) {
    // Some file systems cannot flush a folder at all; that is not a failed write.
    if (errno == EINVAL || errno == ENOTSUP) return {};
    return last_error();
  }
  return {};
}

std::error_code switch_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::filesystem::path dir = link.parent_path();
  // A unique name: mkdtemp gives one, which is then freed for the link.
  auto scratch = make_private_dir(dir, "." + link.filename().string() + ".new-");
  if (!scratch) return scratch.error();
  ::rmdir(scratch->c_str());
  if (::symlink(target.c_str(), scratch->c_str()) != 0) return last_error();
  // The new link lies in the same folder, so the rename stays within one file system and replaces
  // the old link in one step.
  if (::rename(scratch->c_str(), link.c_str()) != 0) {
    const std::error_code e = last_error();
    ::unlink(scratch->c_str());
    return e;
  }
  // An error from here comes after the switch: link already leads to target.
  return sync_dir(dir);
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace ulvane::platform
