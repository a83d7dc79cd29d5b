// What is configured for Ulvane in one tool right now (read_entry) and in which state its connection
// is (tool_status). Reads only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "connect/ai_tools.hpp"
#include "connect/connect_error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::connect {

struct ToolStatus {
  ToolId tool = ToolId::claude_code;
  bool installed = false;
  bool file_exists = false;
  std::string state;  // "Not installed", "Detected", "Configured" or "Needs repair"
  std::string detail;
  fs::path file;
  std::optional<Json> entry;
  std::optional<std::string> read_error;
  bool unreadable = false;  // read_error is of the Unreadable kind, whose text points at a snippet
  std::vector<fs::path> backups;
};

// The value of `mcpServers.ulvane` (the last of each name), or none.
std::expected<std::optional<Json>, ConnectError> read_entry(ToolId tool, const Profile& profile);
// Never fails. With a target, an entry that differs from what a connect would write needs repair.
ToolStatus tool_status(ToolId tool, const Profile& profile, const std::optional<ServerTarget>& target = std::nullopt);

}  // namespace ulvane::connect
