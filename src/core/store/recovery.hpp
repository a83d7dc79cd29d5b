// Start-up recovery, run by the process that holds the Library lock before the writer starts:
// clear_git_locks removes what a stopped Git operation or atomic write left behind, and
// recover_pending settles the newest journaled write (finished when it had reached the disk,
// dropped when it had not), gives the writes that a commit near HEAD already names that commit (the
// journal had not learnt it), and commits the rest as the writer's batches would have: one commit per
// run of one bot's writes on one Idrel (a roll-up's write alone), by that bot, with that batch's
// message, each holding the files as its writes left them. Files changed outside Ulvane go on top in
// one commit of their own by Ulvane.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/crash_point.hpp"
#include "core/store/history.hpp"
#include "core/store/journal.hpp"
#include "core/store/library_files.hpp"

namespace ulvane {

// Stale lock files in the history repository, what a stopped pack write left in its pack folder
// (clear_pack_leftovers) and ".ulvane-*.tmp" files under projects, bots and .ulvane/ingests. Never fails. With `listing`, the sweep of projects also lists the Idrels' files
// there (list_idrel_files) for the index that follows.
void clear_git_locks(const std::filesystem::path& library, IdrelListing* listing = nullptr);


struct ChangeState {
  bool matches_after = false;   // the file holds what the write left (or is gone when it deleted)
  bool matches_before = false;  // the file still holds what was there before (or is absent when new)
};

// One state per change, in order. A stored path that is not a clean Library path matches neither.
std::vector<ChangeState> uncommitted_changes(const std::filesystem::path& library,
                                             const std::vector<JournalChange>& changes);

// True when the file on disk and its version at HEAD differ (missing on one side only counts).
bool differs_from_history(History& history, std::string_view path);

// Commits those of `paths` whose file on disk differs from HEAD (made or edited outside Ulvane, so
// never committed) as they are now, in one commit "recovery <idrel>: files changed outside Ulvane" by
// Ulvane; nothing when none differs. A roll-up calls it before its write, so its own commit shows every
// line it takes out of those files.
Status commit_outside_changes(History& history, const std::vector<std::string>& paths,
                              std::optional<std::string_view> idrel, int64_t time, int32_t offset_minutes);

// Prints "ulvane: recovered <n> uncommitted write(s) into commit <id>" for each commit that took
// journal writes, and "ulvane: committed <n> file(s) changed outside Ulvane into commit <id>" for the
// commit of files changed outside Ulvane; nothing when there was nothing to recover.
// `crash` is handed "recovery:after-finish" and "recovery:after-commit". `on_disk` may carry the blob
// ids of files the caller has just read, so they are not read again; `listings` may keep the listing of
// HEAD's tree between opens (changed_since_head).
Status recover_pending(const std::filesystem::path& library, History& history, Journal& journal,
                       const CrashHook& crash = {}, const BlobIds* on_disk = nullptr,
                       TreeListingCache* listings = nullptr);

}  // namespace ulvane
