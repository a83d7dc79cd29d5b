// Where things live in a Library folder: the fixed folders and files, and joining "/"-separated
// relative paths. Pure path arithmetic, no disk access (store/library_files.hpp reads the disk).
// Paths stored by the journal and the history are joined only through join_library_path, which
// refuses anything that could step outside.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ulvane {

namespace fs = std::filesystem;

// The refusal for any path that would lead out of its Library or Idrel.
inline constexpr const char* kPathOutsideIdrel = "That path points outside the Idrel.";

// The fixed names. Every path below is built from these; nothing else spells them.
inline constexpr std::string_view kProjectsDir = "projects";
inline constexpr std::string_view kBotsDir = "bots";
inline constexpr std::string_view kStateDir = ".ulvane";
inline constexpr std::string_view kIdrelMd = "idrel.md";
inline constexpr std::string_view kTasksMd = "tasks.md";
inline constexpr std::string_view kDecisionsMd = "decisions.md";
inline constexpr std::string_view kInboxMd = "inbox.md";
inline constexpr std::string_view kWorkflowsDir = "workflows";
inline constexpr std::string_view kLogDir = "log";
inline constexpr std::string_view kArchiveDir = "archive";  // read-only, and left out of listings
inline constexpr std::string_view kIngestsDir = "ingests";  // in the state folder
// The state JSON files of the desktop app's administration commands, in the state folder.
inline constexpr std::string_view kSettingsJson = "settings.json";
inline constexpr std::string_view kStylesJson = "styles.json";

// ---- on disk ----
fs::path projects_dir(const fs::path& library);
fs::path idrel_dir(const fs::path& library, std::string_view id);
// A file directly in an Idrel folder: idrel_file(lib, id, kTasksMd).
fs::path idrel_file(const fs::path& library, std::string_view id, std::string_view name);
fs::path idrel_workflows_dir(const fs::path& library, std::string_view id);
fs::path bots_dir(const fs::path& library);
// .ulvane: the lock, the databases, the history repository and the activity log; owner only.
fs::path state_dir(const fs::path& library);
fs::path idrel_log_dir(const fs::path& library, std::string_view id);
fs::path lock_file(const fs::path& library);
fs::path undo_db_file(const fs::path& library);
fs::path index_db_file(const fs::path& library);
fs::path history_repo_dir(const fs::path& library);
fs::path activity_log_file(const fs::path& library);
// A state JSON file by its name: state_file(lib, kSettingsJson).
fs::path state_file(const fs::path& library, std::string_view name);
// ".ulvane/<name>": how messages name that file.
std::string state_file_ref(std::string_view name);
// Where archived chat transcripts go.
fs::path ingests_dir(const fs::path& library);
// The Library's roll-up settings: .ulvane/compress.json.
fs::path compress_settings_file(const fs::path& library);
// The folder of pending roll-up proposals, .ulvane/compress, and one Idrel's file in it,
// .ulvane/compress/<id>.json.
fs::path proposals_dir(const fs::path& library);
fs::path proposal_path(const fs::path& library, std::string_view id);

// ---- Library-relative, "/"-separated: the form the overlay, the journal and the history store ----
// "projects/<id>/<idrel_rel_path>".
std::string idrel_file_path(std::string_view id, std::string_view idrel_rel_path);
std::string idrel_md_path(std::string_view id);
std::string tasks_ref(std::string_view id);
std::string decisions_path(std::string_view id);
std::string inbox_path(std::string_view id);
std::string roll_summary_path(std::string_view id);  // log/summary.md, the roll-up summaries
// The Idrel-relative path of a workflow: "workflows/<slug>.md".
std::string workflow_file(std::string_view slug);
// "projects/<id>/workflows/<file>".
std::string workflow_ref(std::string_view id, std::string_view file);
// "projects/<id>/log/<month>.md", month "YYYY-MM".
std::string month_log_ref(std::string_view id, std::string_view month);
// "bots/<bot_id>.md".
std::string bot_record_ref(std::string_view bot_id);
// ".ulvane/ingests/<id>.json": what chat ingest remembers of an Idrel. The one file of the state folder
// that rides a guarded write (and so the journal, the history and undo).
std::string ingest_record_path(std::string_view id);
// ".ulvane/ingests", the folder of those records.
std::string ingest_records_folder();
// Exactly that form: ".ulvane/ingests/" and one name ending in ".json" (the name's own checks are
// is_library_rel_path's).
bool is_ingest_record_path(std::string_view rel);

// ---- Idrel-relative ----
// "log/<month>.md".
std::string month_log_rel(std::string_view month);
// "log/<name>": a name in the log folder.
std::string log_folder_rel(std::string_view name);
// "archive/chats/<name>.md.zip", or with "-<number>" after the name when number is above 1: a chat
// transcript's archive.
std::string chat_archive_rel(std::string_view name, std::uint64_t number);
// Whether `path` begins with the folder name and a "/" (exact, case-sensitive).
bool is_in_folder(std::string_view path, std::string_view folder);
// Under log/ or workflows/ (exact, case-sensitive).
bool is_in_log_folder(std::string_view idrel_rel_path);
bool is_in_workflows_folder(std::string_view idrel_rel_path);
// The remote-access files in the state folder: settings and tokens, the lock of their edits, and the
// audit log with its previous generation.
fs::path remote_config_path(const fs::path& library);
fs::path remote_config_lock_path(const fs::path& library);
fs::path remote_audit_path(const fs::path& library);
fs::path remote_audit_previous_path(const fs::path& library);
// This PC's identity at the relay service.
fs::path relay_device_path(const fs::path& library);
// The record of every AI tool configuration change made for this Library, one JSON line each.
fs::path connect_log_path(const fs::path& library);

// The platform join of a folder and one name.
fs::path join_path(const fs::path& base, std::string_view name);
// Appends each "/"-separated piece of `rel` to `base` in turn. No checks: callers pass paths that
// clean_rel_path or is_library_rel_path accepted.
fs::path join_rel(const fs::path& base, std::string_view rel);

// A stored Library-relative path that may be joined: non-empty "/"-separated parts, none "." or
// "..", none holding "\", NUL, control characters or invalid UTF-8, and the first part "projects"
// or "bots"; or an ingest record path (is_ingest_record_path), nothing else of the state folder.
bool is_library_rel_path(std::string_view rel);
// join_rel after is_library_rel_path; refused "That path points outside the Idrel." otherwise.
Result<fs::path> join_library_path(const fs::path& library, std::string_view rel);

}  // namespace ulvane
