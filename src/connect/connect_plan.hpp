// A connect: the entry `mcpServers.ulvane` that starts ulvane-mcp on a Library, planned as a minimal
// edit of the tool's configuration file, proven by a safety check (the old and new texts differ in
// that entry alone), then applied: backup, atomic write with read-back, pruning, a connect-log record.
//
// A file never is overwritten when it changed after it was read: just before the write it is read
// again, and if its bytes moved the round's backup is removed and the connect plans again, at most
// kEditRounds times.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connect/ai_tools.hpp"
#include "connect/connect_error.hpp"
#include "connect/connect_hooks.hpp"
#include "connect/member_edit.hpp"

namespace ulvane::connect {

inline constexpr std::string_view kServersKey = "mcpServers";
inline constexpr std::string_view kEntryKey = "ulvane";

struct ConnectPlan {
  ToolId tool = ToolId::claude_code;
  fs::path file;
  std::optional<std::string> before;  // none when the file does not exist
  std::string after;
};

struct ConnectOutcome {
  fs::path file;
  std::string pre_hash;
  std::string post_hash;
  std::optional<fs::path> backup;
  std::vector<fs::path> removed_backups;
  bool changed = false;
  bool created = false;
};

std::vector<std::string> server_args(ToolId tool, const ServerTarget& target);
OrderedJson expected_entry(ToolId tool, const ServerTarget& target);

std::expected<ConnectPlan, ConnectError> plan_connect(ToolId tool, const Profile& profile, const ServerTarget& target);
// Both texts parse, their top levels are objects (or hold no value), and they differ in the ulvane
// entry alone: after holds `expected` there (compared strictly), or no entry when none is expected.
std::expected<void, ConnectError> safety_check(std::string_view before, std::string_view after,
                                               const std::optional<Json>& expected);

std::expected<ConnectOutcome, ConnectError> apply_connect(ToolId tool, const Profile& profile,
                                                          const ServerTarget& target, const ConnectHooks& hooks = {});

// Other "<path> kept changing while Ulvane edited it. Nothing was written. Try again."
ConnectError kept_changing(const fs::path& file);

// Reads the file once more just before a replace or delete: true when it still holds `planned`.
std::expected<bool, ConnectError> still_as_planned(const fs::path& file, const std::optional<std::string>& planned,
                                                   const ConnectHooks& hooks);

}  // namespace ulvane::connect
