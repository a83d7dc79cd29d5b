/*
 * Finds the entry in a tool's configuration file and derives a connection state from it.
 * tool_status gathers the file facts, the result of read_entry and the backups first, then picks
 * the first state that applies, so each later branch relies on the earlier ones having been ruled
 * out.
 */
#include "connect/tool_status.hpp"

#include "connect/backups.hpp"
#include "connect/config_file.hpp"
#include "connect/connect_plan.hpp"
#include "connect/jsonc_reader.hpp"
#include "connect/strict_json_equal.hpp"

namespace ulvane::connect {

std::expected<std::optional<Json>, ConnectError> read_entry(ToolId tool, const Profile& profile) {
  const fs::path file = config_path(tool, profile);
  auto bytes = read_config(file);
  if (!bytes) return std::unexpected(bytes.error());
  // The check above catches a failed read; this one catches a read that gave no content, which
  // counts as no entry and not as an error.
  if (!*bytes) return std::optional<Json>();
  auto parsed = parse_jsonc_bytes(**bytes);
  if (!parsed) return std::unexpected(ConnectError::unreadable(file, parsed.error().display()));
  if (!parsed->doc.root) return std::optional<Json>();
  const JsoncMember* servers = last_member(*parsed->doc.root, kServersKey);
  if (!servers) return std::optional<Json>();
  const JsoncMember* entry = last_member(servers->value, kEntryKey);
  if (!entry) return std::optional<Json>();
  return std::optional<Json>(node_to_value(entry->value));
}

ToolStatus tool_status(ToolId tool, const Profile& profile, const std::optional<ServerTarget>& target) {
  ToolStatus s;
  s.tool = tool;
  s.file = config_path(tool, profile);
  s.file_exists = file_exists(s.file);
  s.installed = tool_installed(tool, profile);
  // A failure is stored instead of returned, so the remaining fields are still filled in.
  if (auto entry = read_entry(tool, profile)) {
    s.entry = std::move(*entry);
  } else {
    s.read_error = connect_error_message(entry.error());
    s.unreadable = entry.error().kind == ConnectError::Kind::Unreadable;
  }
  s.backups = list_backups(s.file);
  auto set = [&](std::string state, std::string detail) {
    s.state = std::move(state);
    s.detail = std::move(detail);
  };
  // A tool that is not installed gets that state even if its file has an entry or could not be
  // read; `entry` and `read_error` still show what was found.
  if (!s.installed) {
    set("Not installed", "");
  } else if (s.read_error) {
    set("Needs repair", "config can't be read safely: " + *s.read_error);
  } else if (!s.entry) {
    set("Detected", "not connected yet");
  } else {
    const Json& e = *s.entry;
    // A missing or non-string command becomes empty text and is reported like a missing program.
    // Without a target, the comparison with the expected entry is skipped.
    const std::string command =
        e.is_object() && e.contains("command") && e["command"].is_string() ? e["command"].get<std::string>() : "";
    // The program exactly as written: relative to the current folder, no search path.
    if (command.empty() || !file_exists(fs::path(command))) {
      set("Needs repair", "entry points at a missing program: " + command);
    } else if (target && !strict_json_equal(e, ordered_to_value(expected_entry(tool, *target)))) {
      set("Needs repair", "entry differs from what connect would write (edited, or another exe/library)");
    } else {
      set("Configured", std::string(tool_follow_up(tool)));
    }
  }
  return s;
}

}  // namespace ulvane::connect
