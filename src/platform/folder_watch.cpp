#include "platform/folder_watch.hpp"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ulvane::platform {

namespace {

constexpr std::uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file edited in place reports IN_MODIFY; an editor's save by rename reports IN_MOVED_TO. A link in a
// sub-folder's place is never followed: what it leads to would change unseen.
constexpr std::uint32_t kChildMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The file's own watch: its link count and other attributes. Its contents are not asked for: the
// folder's watch hears what is written through the folder, and a file with a link elsewhere is looked
// at by its stamp.
constexpr std::uint32_t kInnerMask = IN_ATTRIB | IN_DELETE_SELF | IN_DONT_FOLLOW;

// File systems whose files other machines change without this one hearing of it.
bool changed_from_afar(const std::filesystem::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0x00C36400:  // Ceph
      return true;
    default: return false;
  }
}

}  // namespace

std::optional<FolderWatch> FolderWatch::open(const std::filesystem::path& folder, std::string inner_name) {
  if (changed_from_afar(folder)) return std::nullopt;
  OwnedFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  const int wd = ::inotify_add_watch(fd.get(), folder.c_str(), kFolderMask);
  if (wd < 0) return std::nullopt;
  return FolderWatch(std::move(fd), wd, folder, std::move(inner_name));
}

bool FolderWatch::watch_child(std::string_view name) {
  forget_child(name);
  const std::filesystem::path child = folder_ / std::string(name);
  const int wd = ::inotify_add_watch(fd_.get(), child.c_str(), kChildMask);
  if (wd < 0) return false;
  // The system gives one watch per folder: a folder renamed within this one comes back under the
  // watch it had, which now belongs to its new name.
  if (auto it = child_of_wd_.find(wd); it != child_of_wd_.end()) wd_of_child_.erase(it->second);
  child_of_wd_[wd] = std::string(name);
  wd_of_child_[std::string(name)] = wd;
  return true;
}

bool FolderWatch::watch_inner(std::string_view name) {
  const std::filesystem::path file = folder_ / std::string(name) / inner_;
  const int wd = ::inotify_add_watch(fd_.get(), file.c_str(), kInnerMask);
  if (wd < 0) {
    forget_inner(name);
    return false;
  }
  // The same file again keeps its watch; a new file (an editor's save by rename) replaces the old one's.
  if (auto it = wd_of_inner_.find(name); it != wd_of_inner_.end() && it->second != wd) forget_inner(name);
  if (auto it = inner_of_wd_.find(wd); it != inner_of_wd_.end() && it->second != name) {
    // One file under two names (hard-linked between two sub-folders): the system gives it one watch.
    wd_of_inner_.erase(it->second);
  }
  inner_of_wd_[wd] = std::string(name);
  wd_of_inner_[std::string(name)] = wd;
  return true;
}

void FolderWatch::forget_inner(std::string_view name) {
  auto it = wd_of_inner_.find(name);
  if (it == wd_of_inner_.end()) return;
  (void)::inotify_rm_watch(fd_.get(), it->second);
  inner_of_wd_.erase(it->second);
  wd_of_inner_.erase(it);
}

void FolderWatch::forget_child(std::string_view name) {
  forget_inner(name);
  auto it = wd_of_child_.find(name);
  if (it == wd_of_child_.end()) return;
  (void)::inotify_rm_watch(fd_.get(), it->second);
  child_of_wd_.erase(it->second);
  wd_of_child_.erase(it);
}

FolderWatch::Changes FolderWatch::take_changes() {
  Changes out;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      out.everything = true;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      const std::string_view event_name = event.len ? std::string_view(name) : std::string_view();
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        out.everything = true;
        continue;
      }
      if (event.wd == folder_wd_) {
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) out.everything = true;
        else if (!event_name.empty()) out.names.emplace_back(event_name);
        continue;
      }
      if (auto inner = inner_of_wd_.find(event.wd); inner != inner_of_wd_.end()) {
        out.names.push_back(inner->second);
        if (event.mask & IN_IGNORED) {
          wd_of_inner_.erase(inner->second);
          inner_of_wd_.erase(inner);
        }
        continue;
      }
      auto child = child_of_wd_.find(event.wd);
      if (child == child_of_wd_.end()) continue;  // a watch already given up
      // Changes to other files of the sub-folder are not asked for; its own attributes are.
      if (!event_name.empty() && event_name != inner_) continue;
      out.names.push_back(child->second);
      if (event.mask & IN_IGNORED) {
        wd_of_child_.erase(child->second);
        child_of_wd_.erase(child);
      }
    }
  }
  return out;
}

}  // namespace ulvane::platform
