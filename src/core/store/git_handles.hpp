// RAII owners for the libgit2 handles the history uses, and the one-time library start-up.
#pragma once

#include <git2.h>

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ulvane::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using TreeBuilder = Handle<git_treebuilder, git_treebuilder_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Object = Handle<git_object, git_object_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Diff = Handle<git_diff, git_diff_free>;
using RevWalk = Handle<git_revwalk, git_revwalk_free>;

// What libgit2 may hold for the process: pack files open at once, the bytes of one mapped window of
// a pack and of all of them, and the bytes of read objects it keeps.
inline constexpr int kOpenPackFiles = 16;
inline constexpr std::size_t kPackWindowBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMappedPackBytes = std::size_t{64} << 20;
inline constexpr ssize_t kObjectCacheBytes = ssize_t{32} << 20;

// Initialises libgit2 once per process (it stays up until the process ends).
void ensure_libgit2();

// The message of libgit2's last error on this thread, or a generic text when it has none.
std::string last_error_text();

}  // namespace ulvane::git
