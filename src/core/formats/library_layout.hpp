// Where things live in a Library folder, on disk: the fixed folders, joining "/"-separated
// relative paths, the list of Idrels, the Markdown files of a folder tree, and the checks that keep
// every path inside its Library or Idrel. Paths stored by the journal and the history are joined
// only through join_library_path, which refuses anything that could step outside.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

namespace fs = std::filesystem;

fs::path projects_dir(const fs::path& library);
fs::path idrel_dir(const fs::path& library, std::string_view id);
fs::path bots_dir(const fs::path& library);
fs::path state_dir(const fs::path& library);

// The platform join of a folder and one name.
fs::path join_path(const fs::path& base, std::string_view name);
// Appends each "/"-separated piece of `rel` to `base` in turn. No checks: callers pass paths that
// clean_rel_path or is_library_rel_path accepted.
fs::path join_rel(const fs::path& base, std::string_view rel);

// A stored Library-relative path that may be joined: non-empty "/"-separated parts, none "." or
// "..", none holding "\", NUL, control characters or invalid UTF-8, and the first part "projects"
// or "bots".
bool is_library_rel_path(std::string_view rel);
// join_rel after is_library_rel_path; refused "That path points outside the Idrel." otherwise.
Result<fs::path> join_library_path(const fs::path& library, std::string_view rel);

// Creates projects, bots and .ulvane/ingests (with parents) when missing; .ulvane is made 0700.
Status ensure_library_dirs(const fs::path& library);

// Ids of all Idrels (sub-folders of projects holding a regular idrel.md, names valid UTF-8), sorted
// by their bytes. Never fails.
std::vector<std::string> idrel_ids(const fs::path& library);

// Appends the paths, relative to `root` with "/", of the .md files under `folder`; skips dot-names,
// links and folders named "archive". Never fails.
void walk_files(const fs::path& root, const fs::path& folder, std::vector<std::string>& out);

// Refuses a target whose nearest existing ancestor (links resolved) lies outside the canonical
// container: "That path points outside the Idrel.". A failing canonicalisation is a disk error.
Status check_inside_idrel(const fs::path& container, const fs::path& target);

// A free Idrel id for a title: its slug, or the slug with "-2", "-3" ... cut so the id stays
// within 60 bytes.
std::string new_idrel_id(const fs::path& library, std::string_view title);

}  // namespace ulvane
