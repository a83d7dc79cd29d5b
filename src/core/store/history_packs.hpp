// How the history's objects reach the disk. A commit's new objects are made in an in-memory object
// store and written as one pack, flushed once with its index and its folder, before HEAD moves (a
// loose object costs a flush of its own and one of its folder). The packs this leaves are folded
// together now and then (fold_packs), so that lookups, which may ask every pack, do not slow down as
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

// A commit's pack whose objects hold more than this is deflated; a smaller one is stored as it is.
// A group commit of many batches holds every changed file whole, often a megabyte and more: stored,
// the packs the folding has not reached yet would hold the history at twice what Git makes of it.
inline constexpr std::size_t kStoredPackBytes = 64u << 10;
// The writer folds packs once the history holds this many; a fold leaves at most kPacksAfterFold.
inline constexpr std::size_t kPackFoldLimit = 12;
inline constexpr std::size_t kPacksAfterFold = 8;
// A pack larger than this is never rewritten: a fold's delta search costs what its objects hold, so
// folding years of history again would keep a core and tens of megabytes busy for minutes while the
// commits' packs pile up behind it. Packs this large are few (a handful per hundred megabytes of history).
inline constexpr std::uintmax_t kLargestFoldedPackBytes = 16ull << 20;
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
// The same, with `blobs` in that pack too (those the history lacks): the journal's texts of the
// writes committed, so they never become loose objects. Their 40-hex ids go to `blob_ids`, in order.
Result<std::vector<std::string>> commit_all_in_pack(History& history, const std::vector<const CommitRequest*>& requests,
                                                    const std::vector<std::string_view>& blobs,
                                                    std::vector<std::string>& blob_ids, const CrashHook& crash = {});
// Writes `blobs` (those the history lacks) as one pack, flushed; answers their 40-hex ids in order.
Result<std::vector<std::string>> store_blobs_in_pack(History& history, const std::vector<std::string_view>& blobs);

// One pack of the object store: its index file and the bytes of its pack file.
struct PackFile {
  std::filesystem::path idx;
  std::uintmax_t bytes = 0;
};
// The packs of the object store (an index with its pack), by index file name.
std::vector<PackFile> history_packs(const std::filesystem::path& library);

// Removes what a stopped pack write or fold left in the pack folder: the pack writer's temporary
// pack, a lock, the index it writes before it moves its pack into place, or a pack whose index never
// came. Git counts each as garbage, and nothing reads them. Only while no pack is being written.
void clear_pack_leftovers(const std::filesystem::path& library);

// When the history holds at least `at_least` packs: writes the objects of the smallest packs as one
// pack, compressed and with deltas, flushed, and answers the index and pack files it replaces; none
// when it did nothing. Weighing packs by the objects they hold, it takes every pack up to the
// largest one that holds fewer than all the smaller ones together, so each pack left holds at least
// as many as all those below it, and an object is rewritten only a few times over the years (once
// each time the history doubles); and more of the smallest where needed to leave at most
// kPacksAfterFold. So a tiny pack never stops a fold, and the number of packs stays bounded. The
// replaced files hold nothing the new pack lacks;
// they are removed with remove_pack_files once no handle of the repository may still read them.
// `crash` is handed "history:after-fold" once the new pack is on disk. What a stopped pack write or
// fold left in the pack folder (a temporary pack, a lock, an index without its pack or a pack without
// its index) is removed on the way.
Result<std::vector<std::filesystem::path>> fold_packs(History& history, std::size_t at_least,
                                                      const CrashHook& crash = {});
// A fold of packs as fold_packs makes it, written on a thread of its own (at the lowest priority,
// with one thread for the delta search) through a repository handle of its own, while the writer goes on committing:
// the commits' packs are never among those it folds, and it removes nothing. The writer takes its answer once done()
// and removes the replaced files when no handle reads them any more. Destroying it waits for the thread.
class PackFold {
 public:
  // The fold of the packs there are now, under way; none when fold_packs would do nothing. Clears
  // what a stopped pack write left first, so it is started between pack writes.
  static Result<std::unique_ptr<PackFold>> start(const History& history, std::size_t at_least, CrashHook crash = {});
  PackFold(const PackFold&) = delete;
  PackFold& operator=(const PackFold&) = delete;
  ~PackFold();

  bool done() const;
  // Asks the fold to give up: it then ends soon, writing nothing, and finish() answers no files. What
  // it left half-written is cleared by the next fold, as a stop by a kill is.
  void stop();
  // Waits for the fold; answers the files it replaced, as fold_packs does.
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
