// How the history's objects reach the disk. A commit's new objects are made in an in-memory object
// store and written as one pack, flushed once with its index and its folder, before HEAD moves (a
// loose object costs a flush of its own and one of its folder). The small packs this leaves are
// folded into one now and then, so that lookups, which may ask every pack, do not slow down as
// commits add up. Writer thread only, like the History, but for a PackFold's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/crash_point.hpp"
#include "core/store/history.hpp"
#include "platform/thread.hpp"

namespace ulvane {

// A pack smaller than this is folded with the other small ones.
inline constexpr std::uintmax_t kSmallPackBytes = 16u << 20;
// A commit's pack whose objects hold more than this is deflated; a smaller one is stored as it is.
inline constexpr std::size_t kStoredPackBytes = 1u << 20;
// The writer folds the small packs once there are this many.
inline constexpr std::size_t kPackFoldLimit = 16;
// The stack of the thread that folds them; the pack writer keeps its data on the heap.
inline constexpr std::size_t kFoldStackBytes = 512u << 10;

// History::commit_paths, with `crash` handed "history:after-pack" once the commit's pack is on disk
// and before HEAD moves. A stop there leaves a pack nothing uses and HEAD where it was.
Result<std::string> commit_paths_in_pack(History& history, const std::vector<std::string>& paths,
                                         std::string_view name, std::string_view email, std::string_view message,
                                         int64_t time, int32_t offset_minutes, const History::KnownTexts* known,
                                         const CrashHook& crash = {});

// One commit of commit_all_in_pack: the paths it names, its signature, message and time.
struct CommitRequest {
  std::vector<std::string> paths;
  std::string name, email, message;
  int64_t time = 0;
  int32_t offset_minutes = 0;
  // Bytes by Library-relative path that the commit takes instead of reading the file; none where the
  // file is known to be gone. Every other path is read when the commit is made.
  std::map<std::string, std::optional<std::string>, std::less<>> files;
};

// Commits the requests in order, the first on top of HEAD and each on top of the one before, as one
// pack for them all, then moves HEAD once, to the last; answers their short ids in order. `crash` as
// for commit_paths_in_pack. On failure HEAD stays where it was.
Result<std::vector<std::string>> commit_all_in_pack(History& history, const std::vector<const CommitRequest*>& requests,
                                                    const CrashHook& crash = {});

// The index files of the object store's packs below kSmallPackBytes.
std::vector<std::filesystem::path> small_packs(const History& history);

// When there are at least `at_least` small packs: writes the objects of the smallest of them (while
// the next is less than twice the size of those taken) as one pack, flushed, and
// answers the index and pack files it replaces; none when it did nothing. The replaced files hold
// nothing the new pack lacks; they are removed with remove_pack_files once no handle of the
// repository may still read them. `crash` is handed "history:after-fold" once the new pack is on
// disk. What a stopped pack write left in the pack folder is removed on the way.
Result<std::vector<std::filesystem::path>> fold_small_packs(History& history, std::size_t at_least,
                                                            const CrashHook& crash = {});
// A fold of the small packs as fold_small_packs makes it, written on a thread of its own through a
// repository handle of its own, while the writer goes on committing: the commits' packs are never
// among those it folds, and it removes nothing. The writer takes its answer once done() and removes
// the replaced files when no handle reads them any more. Destroying it waits for the thread.
class PackFold {
 public:
  // The fold of the small packs there are now, under way; none when fold_small_packs would do
  // nothing. Clears what a stopped pack write left first, so it is started between pack writes.
  static Result<std::unique_ptr<PackFold>> start(const History& history, std::size_t at_least, CrashHook crash = {});
  PackFold(const PackFold&) = delete;
  PackFold& operator=(const PackFold&) = delete;
  ~PackFold();

  bool done() const;
  // Waits for the fold; answers the files it replaced, as fold_small_packs does.
  Result<std::vector<std::filesystem::path>> finish();

 private:
  PackFold() = default;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  platform::Thread thread_;
};

// Each index before its pack: a pack without its index is never read.
void remove_pack_files(const std::vector<std::filesystem::path>& files);

}  // namespace ulvane
