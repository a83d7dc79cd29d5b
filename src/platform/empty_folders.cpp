#include "platform/empty_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulvane::platform {

std::optional<std::int64_t> birth_time_ns(const std::filesystem::path& path) {
  struct statx stx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) return std::nullopt;
  if ((stx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1'000'000'000 + stx.stx_btime.tv_nsec;
}

bool remove_empty_folder(const std::filesystem::path& path) {
  // rmdir itself refuses a folder with anything in it and a link, so no look beforehand can race it.
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace ulvane::platform
