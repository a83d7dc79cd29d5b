// Where things live in a Library folder: the fixed folders and files, and joining "/"-separated
// relative paths. Pure path arithmetic, no disk access (store/library_files.hpp reads the disk).
// Paths stored by the journal and the history are joined only through join_library_path, which
// refuses anything that could step outside.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

namespace fs = std::filesystem;

// The refusal for any path that would lead out of its Library or Idrel.
inline constexpr const char* kPathOutsideIdrel = "That path points outside the Idrel.";

fs::path projects_dir(const fs::path& library);
fs::path idrel_dir(const fs::path& library, std::string_view id);
fs::path bots_dir(const fs::path& library);
fs::path state_dir(const fs::path& library);
fs::path idrel_log_dir(const fs::path& library, std::string_view id);
fs::path idrel_workflows_dir(const fs::path& library, std::string_view id);

// Library-relative paths of an Idrel's files, as the write overlay and the journal name them.
// "projects/<id>/<rel>" for any Idrel-relative path.
std::string idrel_file_path(std::string_view id, std::string_view rel);
std::string idrel_md_path(std::string_view id);
std::string decisions_path(std::string_view id);
std::string inbox_path(std::string_view id);
std::string roll_summary_path(std::string_view id);  // log/summary.md, the roll-up summaries
// The remote-access files in the state folder: settings and tokens, the lock of their edits, and the
// audit log with its previous generation.
fs::path remote_config_path(const fs::path& library);
fs::path remote_config_lock_path(const fs::path& library);
fs::path remote_audit_path(const fs::path& library);
fs::path remote_audit_previous_path(const fs::path& library);

// The Idrel-relative path of a workflow: "workflows/<slug>.md".
std::string workflow_file(std::string_view slug);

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

}  // namespace ulvane
