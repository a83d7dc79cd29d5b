#include "core/store/git_handles.hpp"

#include <mutex>

namespace ulvane::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // The journal drops its own copies of texts once they are committed, so a commit must be on
    // disk before its id is recorded.
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // A holder lives for months: what libgit2 keeps open for it must not grow with the history. It
    // keeps one file open per pack it has read from; past the limit the least recently used is
    // closed, and opened again when needed. Pack windows are mapped a few megabytes at a time, up to
    // a bound, and the cache of read objects has one too.
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_FILE_LIMIT, kOpenPackFiles);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, kPackWindowBytes);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, kMappedPackBytes);
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, kObjectCacheBytes);
  });
}

std::string last_error_text() {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr || e->message[0] == '\0') return "unknown error";
  return e->message;
}

}  // namespace ulvane::git
