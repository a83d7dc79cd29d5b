/*
 * Counts processes by walking the numeric entries of /proc and comparing the file name of each
 * one's executable. The calling process is counted too when its name matches.
 */
#include "platform/process_list.hpp"

#include <cctype>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvane::platform {

std::uint64_t count_own_processes_named(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const uid_t me = ::geteuid();
  constexpr std::string_view kDeleted = " (deleted)";
  std::uint64_t count = 0;
  char target[4096];
  while (const dirent* e = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    // The owner of /proc/<pid> is the process's effective user; another user's exe link is not ours to read.
    struct stat st;
    // A process may end during the walk; its entry is then skipped.
    if (::fstatat(::dirfd(proc), e->d_name, &st, 0) != 0 || st.st_uid != me) continue;
    const std::string link = std::string(e->d_name) + "/exe";
    const ssize_t n = ::readlinkat(::dirfd(proc), link.c_str(), target, sizeof target);
    // readlinkat cuts long targets silently, so a full buffer may hold a partial path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;
    std::string_view path(target, static_cast<size_t>(n));
    // Linux adds this suffix once the executable is unlinked: "/opt/tool (deleted)" still counts
    // as "tool".
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path == name) ++count;
  }
  ::closedir(proc);
  return count;
}

}  // namespace ulvane::platform
