// What a command works on, resolved from the command line and the environment: the profile (never
// guessed), the Library, the ulvane-mcp program and the one-click tool. Folders given by the user are
// made absolute against the current folder without reading the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "connect/ai_tools.hpp"
#include "connect_cli/cli_args.hpp"
#include "platform/environment.hpp"

namespace ulvane::cli {

using connect::Profile;
using connect::ServerTarget;
using connect::ToolId;

// What a run takes from its process besides the arguments.
struct CliContext {
  platform::EnvLookup env = platform::environment_variable;
  std::optional<fs::path> program;  // the running program's own path, when the system tells it
};

inline constexpr std::string_view kProgramName = "ulvane-mcp";
inline constexpr std::string_view kNoProfile =
    "Say which profile to use: pass --home <folder> and --appdata <folder> (or set ULVANE_HOME and "
    "ULVANE_APPDATA), or pass --real to use your own profile.";
inline constexpr std::string_view kNoLibrary = "Say which library to use: --library <folder> (or ULVANE_LIBRARY).";

// Against the current folder, `.` and `..` taken out by name, no trailing separator; the path as it
// was when it is empty or the current folder cannot be told.
fs::path absolute_lexically(const fs::path& p);

std::expected<Profile, std::string> resolve_profile(const std::optional<fs::path>& home,
                                                    const std::optional<fs::path>& appdata, bool real,
                                                    const CliContext& ctx);
// An empty --library is no Library.
std::expected<fs::path, std::string> resolve_library(const CliArgs& args, const CliContext& ctx);
fs::path resolve_exe(const CliArgs& args, const CliContext& ctx);
std::expected<ToolId, std::string> tool_arg(const CliArgs& args);

// "Profile: home <folder> | appdata <folder>" and " (REAL profile)" for the user's own, with its line end.
std::string profile_line(const Profile& profile);

}  // namespace ulvane::cli
