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
  });
}

std::string last_error_text() {
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr || e->message[0] == '\0') return "unknown error";
  return e->message;
}

}  // namespace ulvane::git
