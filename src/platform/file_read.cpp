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

FileReadError not_regular() { return FileReadError{false, "not a regular file"}; }

FileTime modified_of(const struct stat& st) {
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The rest of an open file, `st` being its fstat.
std::expected<std::string, FileReadError> read_open_file(int fd, const struct stat& st) {
  // Ask for one byte more than the size: a short read of a regular file is its end, so an
  // unchanged file takes a single read. A file that grows meanwhile is read on to its end.
  // The read fills the new room directly: a large file is not zeroed first.
  // Room for a few more kilobytes comes with it: most writes read a file to add a line or an item,
  // and the grown text then needs no second copy of the whole file.
  constexpr size_t kAppendRoom = 4096;
  std::string out;
  size_t want = static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1;
  out.reserve(want + kAppendRoom);
  for (;;) {
    const size_t at = out.size();
    ssize_t n = 0;
    int error = 0;
    out.resize_and_overwrite(at + want, [&](char* p, size_t) {
      n = ::read(fd, p + at, want);
      if (n < 0) {
        error = errno;
        return at;
      }
      return at + static_cast<size_t>(n);
    });
    if (n < 0) {
      if (error == EINTR) continue;
      return std::unexpected(error_from_errno(error));
    }
    if (n == 0 || (S_ISREG(st.st_mode) && static_cast<size_t>(n) < want)) break;
    want = 65536;
  }
  return out;
}

FileStamp stamp_of(const struct stat& st) {
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                   static_cast<std::int64_t>(st.st_ino), static_cast<std::int64_t>(st.st_dev)};
}

std::expected<std::string, FileReadError> read_file_with_stat(const std::filesystem::path& file, struct stat& st,
                                                              OwnedFd& f) {
  // A FIFO opened for reading waits for a writer, and a read of one waits for data: the open never
  // waits, and only what the open file says is a regular file is read.
  f.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) return std::unexpected(error_from_errno(errno));
  if (::fstat(f.get(), &st) != 0) return std::unexpected(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  return read_open_file(f.get(), st);
}

std::expected<std::string, FileReadError> read_file_with_stat(const std::filesystem::path& file, struct stat& st) {
  OwnedFd f;
  return read_file_with_stat(file, st, f);
}

}  // namespace

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file) {
  struct stat st {};
  return read_file_with_stat(file, st);
}

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& file, OwnedFd& kept) {
  struct stat st {};
  OwnedFd f;
  auto bytes = read_file_with_stat(file, st, f);
  if (bytes) kept = std::move(f);
  return bytes;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) { return file_stamp_at(AT_FDCWD, file.c_str()); }

std::optional<FileStamp> file_stamp_at(int folder_fd, const char* relative) {
  struct stat st {};
  if (::fstatat(folder_fd, relative, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

std::optional<FileStamp> folder_stamp(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

StampedRead read_file_stamped(const std::filesystem::path& file) {
  struct stat st {};
  auto bytes = read_file_with_stat(file, st);
  return {stamp_of(st), std::move(bytes)};
}

std::int64_t file_clock_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

EntrySnapshot read_regular_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {std::nullopt, std::unexpected(error_from_errno(errno))};
  EntrySnapshot out{modified_of(st), std::unexpected(not_regular())};
  if (!S_ISREG(st.st_mode)) return out;
  // The entry may be swapped for a link or a FIFO after the look: the open neither follows a link
  // nor waits, and the open file itself is checked again.
  OwnedFd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!f.valid()) {
    out.bytes = std::unexpected(errno == ELOOP ? not_regular() : error_from_errno(errno));
    return out;
  }
  if (::fstat(f.get(), &st) != 0) {
    out.bytes = std::unexpected(error_from_errno(errno));
    return out;
  }
  out.modified = modified_of(st);
  if (!S_ISREG(st.st_mode)) return out;
  out.bytes = read_open_file(f.get(), st);
  return out;
}

std::expected<void, FileReadError> read_file_pieces(const std::filesystem::path& file, std::size_t piece,
                                                    const std::function<void(std::string_view)>& each) {
  OwnedFd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!f.valid()) return std::unexpected(error_from_errno(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_errno(EISDIR));
  std::string buffer(piece > 0 ? piece : 65536, '\0');
  for (;;) {
    const ssize_t n = ::read(f.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_errno(errno));
    }
    if (n == 0) return {};
    each(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

std::expected<void, FileReadError> read_file_backwards(const std::filesystem::path& file, std::size_t piece,
                                                       const std::function<bool(std::string_view)>& more) {
  OwnedFd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!f.valid()) return std::unexpected(error_from_errno(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  std::string buffer(piece > 0 ? piece : 65536, '\0');
  for (off_t end = st.st_size; end > 0;) {
    const off_t start = end > static_cast<off_t>(buffer.size()) ? end - static_cast<off_t>(buffer.size()) : 0;
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(end - start);
    while (got < want) {
      const ssize_t n = ::pread(f.get(), buffer.data() + got, want - got, start + static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_from_errno(errno));
      }
      if (n == 0) break;  // cut shorter since the open: what is left is the file's start
      got += static_cast<std::size_t>(n);
    }
    if (!more(std::string_view(buffer.data(), got)) || got < want) return {};
    end = start;
  }
  return {};
}

}  // namespace ulvane::platform
