/*
 * Builds the paths of a Library in two forms, filesystem paths and "/"-separated strings, from one
 * set of name constants. The filesystem helpers chain: a workflows folder goes through the Idrel
 * file, the Idrel folder and the projects folder, so a change to one step moves everything below
 * it. These builders do not check the ids and names they get. Stored paths take another route,
 * where join_library_path runs the full check first and hands only accepted text to join_rel.
 */
#include "core/formats/library_layout.hpp"

#include <fmt/format.h>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"

namespace ulvane {

fs::path projects_dir(const fs::path& library) { return library / kProjectsDir; }
// Expects `id` to be one plain folder name: appending an absolute path with "/" would replace the
// Library part instead of extending it.
fs::path idrel_dir(const fs::path& library, std::string_view id) { return projects_dir(library) / fs::path(id); }
fs::path idrel_file(const fs::path& library, std::string_view id, std::string_view name) {
  return idrel_dir(library, id) / fs::path(name);
}
fs::path idrel_workflows_dir(const fs::path& library, std::string_view id) { return idrel_file(library, id, kWorkflowsDir); }
fs::path bots_dir(const fs::path& library) { return library / kBotsDir; }
fs::path state_dir(const fs::path& library) { return library / kStateDir; }
fs::path lock_file(const fs::path& library) { return state_dir(library) / "lock"; }
fs::path undo_db_file(const fs::path& library) { return state_dir(library) / "undo.db"; }
fs::path index_db_file(const fs::path& library) { return state_dir(library) / "index.db"; }
fs::path history_repo_dir(const fs::path& library) { return state_dir(library) / "history"; }
fs::path activity_log_file(const fs::path& library) { return state_dir(library) / "activity.log"; }
fs::path ingests_dir(const fs::path& library) { return state_dir(library) / kIngestsDir; }
fs::path compress_settings_file(const fs::path& library) { return state_dir(library) / "compress.json"; }
fs::path proposals_dir(const fs::path& library) { return state_dir(library) / "compress"; }
// The ending is added to the id as text first, because "/" on a path would make it a component of
// its own.
fs::path proposal_path(const fs::path& library, std::string_view id) {
  return join_path(proposals_dir(library), std::string(id) + ".json");
}
fs::path state_file(const fs::path& library, std::string_view name) { return join_path(state_dir(library), name); }
std::string state_file_ref(std::string_view name) { return fmt::format("{}/{}", kStateDir, name); }
fs::path remote_config_path(const fs::path& library) { return state_dir(library) / "remote.json"; }
fs::path remote_config_lock_path(const fs::path& library) { return state_dir(library) / "remote.json.lock"; }
fs::path remote_audit_path(const fs::path& library) { return state_dir(library) / "remote-audit.log"; }
fs::path remote_audit_previous_path(const fs::path& library) { return state_dir(library) / "remote-audit.1.log"; }
fs::path relay_device_path(const fs::path& library) { return state_dir(library) / "relay.json"; }
fs::path connect_log_path(const fs::path& library) { return state_dir(library) / "connect-log.jsonl"; }

// Formatted as text and not through fs::path, so the separator is "/" on Windows too and a stored
// path reads the same on each platform.
std::string idrel_file_path(std::string_view id, std::string_view idrel_rel_path) {
  return fmt::format("{}/{}/{}", kProjectsDir, id, idrel_rel_path);
}
std::string idrel_md_path(std::string_view id) { return idrel_file_path(id, kIdrelMd); }
std::string tasks_ref(std::string_view id) { return idrel_file_path(id, kTasksMd); }
std::string workflow_ref(std::string_view id, std::string_view file) {
  return fmt::format("{}/{}/{}/{}", kProjectsDir, id, kWorkflowsDir, file);
}
// For id "a" and month "2026-12" the inner call gives "log/2026-12.md" and the outer one
// "projects/a/log/2026-12.md".
std::string month_log_ref(std::string_view id, std::string_view month) { return idrel_file_path(id, month_log_rel(month)); }
std::string bot_record_ref(std::string_view bot_id) { return fmt::format("{}/{}.md", kBotsDir, bot_id); }

namespace {
constexpr std::string_view kJsonEnding = ".json";
}  // namespace

std::string ingest_records_folder() { return fmt::format("{}/{}", kStateDir, kIngestsDir); }

std::string ingest_record_path(std::string_view id) {
  return fmt::format("{}/{}{}", ingest_records_folder(), id, kJsonEnding);
}

bool is_ingest_record_path(std::string_view rel) {
  const std::vector<std::string_view> parts = split_parts(rel, '/');
  // The size comparison demands a name before the ending: ".ulvane/ingests/a.json" passes,
  // ".ulvane/ingests/.json" does not.
  return parts.size() == 3 && parts[0] == kStateDir && parts[1] == kIngestsDir &&
         parts[2].size() > kJsonEnding.size() && parts[2].ends_with(kJsonEnding);
}

std::string month_log_rel(std::string_view month) { return fmt::format("{}/{}.md", kLogDir, month); }
std::string log_folder_rel(std::string_view name) { return fmt::format("{}/{}", kLogDir, name); }
std::string chat_archive_rel(std::string_view name, std::uint64_t number) {
  // Numbers 0 and 1 both give the plain name, so numbered archives start at "-2".
  if (number > 1) return fmt::format("archive/chats/{}-{}.md.zip", name, number);
  return fmt::format("archive/chats/{}.md.zip", name);
}

bool is_in_folder(std::string_view path, std::string_view folder) {
  // The strict size test keeps the index in range and also refuses the bare folder name. For
  // folder "log", "log/a.md" passes, while "log" and "logs/a.md" fail.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool is_in_log_folder(std::string_view idrel_rel_path) { return is_in_folder(idrel_rel_path, kLogDir); }
bool is_in_workflows_folder(std::string_view idrel_rel_path) { return is_in_folder(idrel_rel_path, kWorkflowsDir); }

fs::path idrel_log_dir(const fs::path& library, std::string_view id) { return idrel_file(library, id, kLogDir); }

std::string decisions_path(std::string_view id) { return idrel_file_path(id, kDecisionsMd); }
std::string inbox_path(std::string_view id) { return idrel_file_path(id, kInboxMd); }
std::string roll_summary_path(std::string_view id) { return idrel_file_path(id, log_folder_rel("summary.md")); }
std::string workflow_file(std::string_view slug) { return fmt::format("{}/{}.md", kWorkflowsDir, slug); }

fs::path join_path(const fs::path& base, std::string_view name) { return base / fs::path(name); }

fs::path join_rel(const fs::path& base, std::string_view rel) {
  fs::path out = base;
  for (std::string_view piece : split_parts(rel, '/')) {
    // Appending an empty path would add a trailing separator, so empty pieces are skipped. Going
    // piece by piece also keeps a leading "/" in `rel` from replacing `base`.
    if (!piece.empty()) out /= fs::path(piece);
  }
  return out;
}

bool is_library_rel_path(std::string_view rel) {
  // Worked out on the whole path up front, as the first part alone cannot tell an ingest record
  // from the rest of the state folder. A record still goes through every check in the loop.
  const bool record = is_ingest_record_path(rel);
  size_t parts = 0;
  for (std::string_view part : split_parts(rel, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char ch : part) {
      // char may be signed, and then the bytes of non-ASCII UTF-8 text would be negative and fall
      // below 0x20. The cast keeps such names valid.
      const auto c = static_cast<unsigned char>(ch);
      // A backslash separates folders on Windows, so a part like "a\..\b" would otherwise get past
      // the ".." test above.
      if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    if (!is_valid_utf8(part)) return false;
    if (parts == 0 && part != kProjectsDir && part != kBotsDir && !record) return false;
    ++parts;
  }
  // A top folder alone is refused: "projects" counts 1 part, "projects/a" counts 2.
  return parts >= 2;
}

Result<fs::path> join_library_path(const fs::path& library, std::string_view rel) {
  if (!is_library_rel_path(rel)) return fail(CoreError::refused(kPathOutsideIdrel));
  return join_rel(library, rel);
}

}  // namespace ulvane
