// The AI tools Ulvane connects to: the three one-click tools whose configuration files it edits
// (ToolId), where each keeps that file on a profile, whether a tool looks installed, and the
// detection list of every tool it knows. Pure queries of the file system and the environment.
//
// On Linux the profile's `home` is $HOME and `appdata` is $XDG_CONFIG_HOME when that is an absolute
// path, else $HOME/.config; the tools keep their files relative to these.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace ulvane::connect {

namespace fs = std::filesystem;

enum class ToolId : std::uint8_t { claude_code = 0, cursor = 1, claude_desktop = 2 };

inline constexpr std::array<ToolId, 3> kAllTools{ToolId::claude_code, ToolId::cursor, ToolId::claude_desktop};

std::string_view tool_id_name(ToolId tool);       // "claude-code"
std::string_view tool_display_name(ToolId tool);  // "Claude Code", also the bot name of its entry
std::string_view tool_follow_up(ToolId tool);     // shown once the entry is in place

// Reads a tool name as typed: lower-cased, only ASCII letters and digits kept, then matched exactly.
std::optional<ToolId> parse_tool_id(std::string_view text);

struct Profile {
  fs::path home;
  fs::path appdata;
  bool real = false;  // both folders came from the environment
};

// What a server entry launches: the absolute path of ulvane-mcp and the Library it serves.
struct ServerTarget {
  fs::path exe;
  fs::path library;
};

// Fails only with "HOME is not set".
std::expected<Profile, std::string> profile_from_env(const platform::EnvLookup& env = platform::environment_variable);

fs::path claude_desktop_dir(const Profile& profile);
fs::path config_path(ToolId tool, const Profile& profile);
bool tool_installed(ToolId tool, const Profile& profile);

struct DetectedTool {
  std::string name;
  std::string hint;
  bool detected = false;
};

// Always the same eight lines in the same order.
std::vector<DetectedTool> detect_tools(const Profile& profile);

}  // namespace ulvane::connect
