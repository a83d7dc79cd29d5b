// A folder held open by its descriptor: its entries listed with the types the listing itself gives,
// and entries below it opened, looked at or removed by name. Walking a deep tree this way costs the
// lookup of one name per step, not of every folder on a whole path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.hpp"
#include "platform/owned_fd.hpp"

namespace ulvane::platform {

// An entry's own type: a link is a link, whatever it points to.
enum class EntryType { directory, regular, symlink, other, unknown };

struct FolderEntry {
  std::string name;  // the name's bytes as stored
  EntryType type;    // as listed; unknown where the file system does not say
};

class Folder {
 public:
  // The folder at `path` (links followed); none when it cannot be opened as a folder.
  static std::optional<Folder> open(const std::filesystem::path& path);
  // The folder entry `name` of this one; a link is followed only when `follow_links` is set.
  std::optional<Folder> open_child(std::string_view name, bool follow_links) const;
  // Every entry but "." and ".."; a listing that fails part-way answers what it read. It reads from
  // the descriptor's position, so a Folder is listed once.
  std::vector<FolderEntry> entries() const;
  // The entry's own type looked up on disk; unknown when it cannot be looked at.
  EntryType own_type(std::string_view name) const;
  // True when `name` is a folder or a link that leads to one.
  bool leads_to_folder(std::string_view name) const;
  // The stamp of the regular file that `relative` (a name, or a path below this folder) names, links
  // followed; none for anything else or when it cannot be looked at.
  std::optional<FileStamp> stamp(std::string_view relative) const;
  // The number of names the file that `relative` names has (links followed); none when it cannot be
  // looked at.
  std::optional<std::uint64_t> link_count(std::string_view relative) const;
  // Removes the entry `name` unless it is a folder; false when nothing was removed.
  bool remove(std::string_view name) const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  OwnedFd fd_;
};

}  // namespace ulvane::platform
