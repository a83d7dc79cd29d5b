// The Library's Git history: a bare repository in .ulvane/history (objects, refs and HEAD only, no
// Git index, no network). A commit names Library-relative paths and stores their bytes as they are on
// disk; every other entry is carried over from the parent. Failures are internal
// "History error: <libgit2 text>."; single reads answer none instead. Writer thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/git_handles.hpp"

namespace ulvane {

// Git blob ids (40 hex digits) by Library-relative path.
using BlobIds = std::unordered_map<std::string, std::string>;

// The blobs of one tree under some top folders: (Library-relative path, 40-hex blob id) in the tree's
// walk order. A tree is named by its content, so the listing of one tree id never goes stale.
struct TreeListing {
  std::string tree;  // 40-hex id of the root tree listed
  std::string tops;  // the top folders, joined by line feeds
  std::vector<std::pair<std::string, std::string>> blobs;
};

// Where changed_since_head keeps its listing of HEAD's tree between opens, so an open whose HEAD has
// not moved reads no tree at all.
class TreeListingCache {
 public:
  virtual ~TreeListingCache() = default;
  // The listing kept for exactly this tree and these tops; none when there is none (or on any error).
  virtual std::optional<TreeListing> kept_listing(std::string_view tree, std::string_view tops) = 0;
  // Keeps `listing` in place of any older one; a failure only costs the next open a tree walk.
  virtual void keep_listing(const TreeListing& listing) = 0;
};

struct HistoryFileChange {
  std::string path;
  std::optional<std::string> before;  // none when the path is not in the parent's tree
  std::optional<std::string> after;   // none when the path is not in the commit's tree

  bool operator==(const HistoryFileChange&) const = default;
};

struct HistoryChange {
  std::string commit;   // short id, 12 hex digits
  std::string author;   // "?" when not valid UTF-8
  std::string summary;  // first paragraph on one line; empty when not valid UTF-8
  std::string message;  // empty when not valid UTF-8
  int64_t time = 0;
  int32_t offset_minutes = 0;
  std::vector<HistoryFileChange> files;  // diff order (by path)
};

class History {
 public:
  // Commits the current on-disk bytes of `paths` on top of HEAD and moves HEAD; answers the short id.
  // A path whose file is not there is removed from the tree; any other read failure is a history
  // error, so a passing fault never drops a file. The author name is made safe for Git. `known` holds
  // bytes the caller knows a file holds now (by Library-relative path); those files are not read.
  using KnownTexts = std::map<std::string, std::string_view, std::less<>>;
  Result<std::string> commit_paths(const std::vector<std::string>& paths, std::string_view name,
                                   std::string_view email, std::string_view message, int64_t time,
                                   int32_t offset_minutes, const KnownTexts* known = nullptr);

  // What one commit changed. Errors: invalid "'<id>' is not an undo_id.", not_found
  // "No change with undo_id <id>.", refused for the first commit, history errors.
  Result<HistoryChange> history_content(std::string_view id);

  std::optional<std::string> history_file_at_head(std::string_view path);
  // Bytes of the blob with this full 40-hex id; none for anything else.
  std::optional<std::string> history_blob(std::string_view id);
  Result<std::string> store_blob(std::string_view bytes);
  std::optional<std::string> head_commit_id();
  // Paths tracked at HEAD under the given top folders whose file is missing, unreadable or different.
  // A path found in `on_disk` (blob ids of files just read, by Library-relative path) is compared by
  // that id instead of being read again. With `cache`, HEAD's tree is listed from the cache when it
  // holds that tree's listing, and a fresh listing is handed to it otherwise.
  Result<std::vector<std::string>> changed_since_head(const std::vector<std::string>& top_folders,
                                                      const BlobIds* on_disk = nullptr,
                                                      TreeListingCache* cache = nullptr);

  // The packs of the object store, counted when the handle opens and counted on by each pack written
  // through it, so that the writer knows when to fold them without listing the pack folder.
  std::size_t pack_count() const { return packs_; }
  void count_new_pack() { ++packs_; }

  // For the history listing and the roll-up lookup, which walk commits themselves.
  git_repository* repository() const { return repo_.get(); }
  const std::filesystem::path& library() const { return library_; }

 private:
  friend Result<History> open_history(const std::filesystem::path& library, bool create_if_missing);
  History(std::filesystem::path library, git::Repository repo)
      : library_(std::move(library)), repo_(std::move(repo)) {}
  git::Tree head_tree();
  std::filesystem::path library_;
  git::Repository repo_;
  std::size_t packs_ = 0;
};

// Opens .ulvane/history, creating a bare repository when it has no HEAD yet (unless
// create_if_missing is false, as for a read-only open). The Library becomes its work tree for the
// handle's lifetime only.
Result<History> open_history(const std::filesystem::path& library, bool create_if_missing = true);
// True when .ulvane/history has its HEAD, that is when open_history would open rather than create.
// Asks nothing of Git.
bool history_exists(const std::filesystem::path& library);

// The bytes of `path` in `tree`; none when missing, not a blob or unreadable.
std::optional<std::string> tree_file_content(git_tree* tree, std::string_view path);

// The value of the first line that begins with "<key>: ", trimmed; none without one.
std::optional<std::string> commit_trailer(std::string_view message, std::string_view key);

// The first 12 lower-case hex digits of an object id.
std::string short_oid(const git_oid& id);

// A signature name Git accepts and no reader can mistake for more: one line, without "<", ">" or
// control characters; `fallback` (the bot's slug) when nothing is left.
std::string safe_signature_text(std::string_view text, std::string_view fallback);

// The tree of a commit; empty when it cannot be read.
git::Tree tree_of_commit(git_commit* commit);

}  // namespace ulvane
