// The Library folder as found on disk: creating its fixed folders, the list of Idrels, the Markdown
// files of a folder tree, the lock probe, the check that keeps a path inside its Idrel once links are resolved, and
// a free id for a new Idrel. Lives below library/ because the index and recovery walk the disk too.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

// Creates projects, bots and .ulvane/ingests (with parents) when missing; .ulvane is made 0700.
Status ensure_library_dirs(const fs::path& library);
// Creates the Library folder (with parents) and its state folder .ulvane (0700) when missing; a
// state folder that cannot be made, or a file in its place, is the disk error.
Status ensure_state_dir(const fs::path& library);

// Ids of all Idrels (sub-folders of projects holding a regular idrel.md, names valid UTF-8), sorted
// by their bytes. Never fails.
std::vector<std::string> idrel_ids(const fs::path& library);

// Appends the paths, relative to `root` with "/", of the .md files under `folder`; skips dot-names,
// links and folders named "archive". Never fails.
void walk_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& out);

// One Markdown file of an Idrel as a walk found it: its path relative to the Idrel folder, as
// walk_files gives it, and its stamp when the walk took it (`stamped`; then none means it could not
// be looked at, or is no regular file). A name that is not valid UTF-8, or holds "\\", is not stamped:
// its path text names another file than the one listed.
struct ListedFile {
  std::string rel;
  bool stamped = false;
  std::optional<platform::FileStamp> stamp;
};
struct ListedIdrel {
  std::string id;
  std::vector<ListedFile> files;  // sorted by rel
};
// The Idrels idrel_ids finds, in its order, each with the files walk_files finds.
using IdrelListing = std::vector<ListedIdrel>;

using NameTest = std::function<bool(std::string_view)>;

// Lists every Idrel's files in one walk of the projects folder by folder handles, each file stamped
// while its folder is open. With `remove`, the same walk sweeps projects as remove_matching_files
// does; a file it removes is not listed.
IdrelListing list_idrel_files(const fs::path& library, const NameTest* remove = nullptr);

// Deletes the files below `folder` (down to eight levels) whose name passes `test`. Folders are
// walked, never removed; links are never walked, so nothing outside the tree is touched. Every
// failure is ignored.
void remove_matching_files(const fs::path& folder, const NameTest& test, int depth = 0);

// Refuses a target whose nearest existing ancestor (links resolved) lies outside the canonical
// container: "That path points outside the Idrel.". A failing canonicalisation is a disk error.
Status check_inside_idrel(const fs::path& container, const fs::path& target);

// True when the Library's lock file (lock_file) is free or cannot be examined; false while any other
// open file, in this process or another, holds it. A true answer can be stale at once: it only probes.
bool probe_lock(const fs::path& library);

// A free Idrel id for a title: its slug, or the slug with "-2", "-3" ... cut so the id stays
// within 60 bytes.
std::string new_idrel_id(const fs::path& library, std::string_view title);

}  // namespace ulvane
