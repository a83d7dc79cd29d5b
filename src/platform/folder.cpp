/*
 * Works on a folder through one open descriptor, so lookups stay with that folder even if its path
 * is renamed meanwhile. A walk starts with open, lists with entries and goes down with open_child,
 * each step giving a new Folder that owns its own descriptor. Listed types cost no stat per entry;
 * where the listing answers unknown, own_type can ask the disk.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ulvane::platform {

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

// DT_UNKNOWN is kept apart from other: it means the file system gave no type, not that the entry
// is of a rarer kind.
EntryType type_of_listed(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR: return EntryType::directory;
    case DT_REG: return EntryType::regular;
    case DT_LNK: return EntryType::symlink;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return std::nullopt;
  return Folder(fd);
}

std::optional<Folder> Folder::open_child(std::string_view name, bool follow_links) const {
  const std::string n(name);
  // Without follow_links a link fails the open, even one that leads to a folder, so a walk does
  // not leave the tree or circle through it.
  const int fd = ::openat(fd_.get(), n.c_str(), kFolderFlags | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  return Folder(fd);
}

std::vector<FolderEntry> Folder::entries() const {
  std::vector<FolderEntry> out;
  // On the heap (malloc's alignment suits dirent64): walks run on threads with small stacks too.
  constexpr size_t kBufferSize = 32768;
  const auto storage = std::make_unique_for_overwrite<char[]>(kBufferSize);
  char* const buffer = storage.get();
  for (;;) {
    const ssize_t n = ::getdents64(fd_.get(), buffer, kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      // Records vary in length, so the step comes from d_reclen; it is taken before the continue
      // below, which would otherwise stay on "." for ever.
      at += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      out.push_back({std::string(name), type_of_listed(d->d_type)});
    }
  }
}

EntryType Folder::own_type(std::string_view name) const {
  const std::string n(name);
  struct stat st {};
  if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::unknown;
  return type_of_mode(st.st_mode);
}

// Follows links, unlike own_type: a link to a folder gives symlink there and true here, and a
// dangling link gives false.
bool Folder::leads_to_folder(std::string_view name) const {
  const std::string n(name);
  struct stat st {};
  return ::fstatat(fd_.get(), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileStamp> Folder::stamp(std::string_view relative) const {
  return file_stamp_at(fd_.get(), std::string(relative).c_str());
}

std::optional<std::uint64_t> Folder::link_count(std::string_view relative) const {
  struct stat st {};
  if (::fstatat(fd_.get(), std::string(relative).c_str(), &st, 0) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

bool Folder::remove(std::string_view name) const {
  return ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0;
}

}  // namespace ulvane::platform
