/*
 * Answers which AI tools are present on a profile and where the editable ones keep their
 * configuration. profile_from_env supplies the base folders, config_path derives each file from
 * them, and tool_installed and detect_tools test the disk for those files and folders. The
 * editable tools come from a table indexed by ToolId; the others have only a hint and folders to
 * look for. Nothing is cached between calls, so a tool installed later shows up at the next query.
 */
#include "connect/ai_tools.hpp"

#include "connect/config_file.hpp"
#include "core/base/ascii_case.hpp"
#include "core/base/text.hpp"

namespace ulvane::connect {

namespace {

struct ToolFacts {
  std::string_view id, display, follow_up;
};

// The rows must stand in the order of the ToolId values, because `facts` uses the value as the
// index.
constexpr std::array<ToolFacts, 3> kTools{{
    {"claude-code", "Claude Code", "Start a new Claude Code session (or run /mcp) to pick it up."},
    {"cursor", "Cursor", "Cursor picks it up live (Settings > MCP shows it)."},
    {"claude-desktop", "Claude Desktop", "Restart Claude Desktop to finish."},
}};

const ToolFacts& facts(ToolId tool) { return kTools[static_cast<std::size_t>(tool)]; }

constexpr std::string_view kClaudeDesktopConfig = "claude_desktop_config.json";

// Tools Ulvane does not edit: where they show that they are installed.
enum class Base { home, appdata };
struct OtherTool {
  std::string_view id, display, hint;
  // Any one of these folders is enough to count as installed; a tool with an empty list is never
  // detected.
  std::vector<std::pair<Base, std::string_view>> folders;
};

const std::vector<OtherTool>& other_tools() {
  static const std::vector<OtherTool> tools{
      {"codex", "ChatGPT desktop + Codex", "copy-paste: ulvane snippet codex", {{Base::home, ".codex"}}},
      {"vscode", "VS Code / Copilot", "copy-paste: ulvane snippet vscode", {{Base::appdata, "Code/User"}}},
      {"windsurf", "Windsurf", "copy-paste: ulvane snippet windsurf",
       {{Base::appdata, "devin"}, {Base::home, ".codeium/windsurf"}}},
      {"gemini", "Gemini CLI", "copy-paste: ulvane snippet gemini", {{Base::home, ".gemini"}}},
      {"grok", "Grok Bot", "runs in the cloud: ulvane snippet grok", {}},
  };
  return tools;
}

}  // namespace

std::string_view tool_id_name(ToolId tool) { return facts(tool).id; }
std::string_view tool_display_name(ToolId tool) { return facts(tool).display; }
std::string_view tool_follow_up(ToolId tool) { return facts(tool).follow_up; }

std::optional<ToolId> parse_tool_id(std::string_view text) {
  std::string lowered;
  // Lower-casing works on whole characters, and the filter below then drops what is not an ASCII
  // letter or digit: "Claude Code" and "claude-code" both become "claudecode".
  for_each_char(text, [&](char32_t cp, std::size_t, std::size_t) { append_lower(lowered, cp); });
  std::string kept;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept.push_back(c);
  }
  // Plain "claude" means the command-line tool; the desktop one needs "desktop" in its name.
  if (kept == "cc" || kept == "claude" || kept == "claudecode") return ToolId::claude_code;
  if (kept == "cursor") return ToolId::cursor;
  if (kept == "desktop" || kept == "claudedesktop") return ToolId::claude_desktop;
  return std::nullopt;
}

std::expected<Profile, std::string> profile_from_env(const platform::EnvLookup& env) {
  const std::optional<std::string> home = env("HOME");
  if (!home) return std::unexpected(std::string("HOME is not set"));
  Profile p;
  p.home = *home;
  const std::optional<std::string> config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so the result does not depend on the
  // working directory through it.
  p.appdata = config && config->starts_with('/') ? fs::path(*config) : p.home / ".config";
  p.real = true;
  return p;
}

fs::path claude_desktop_dir(const Profile& profile) {
  const fs::path fallback = profile.appdata / "Claude";
  // An existing standard folder settles the matter without a scan.
  if (folder_exists(fallback)) return fallback;
  // A path with a trailing slash has an empty file name, and its parent_path is the same folder
  // without the slash. Without this step "/x/.config/" would lead to a "Local" inside .config
  // instead of beside it.
  const fs::path appdata = profile.appdata.has_filename() ? profile.appdata : profile.appdata.parent_path();
  // A bare relative name or the root has no folder beside it to scan.
  if (!appdata.has_parent_path() || appdata.parent_path() == appdata) return fallback;
  std::error_code ec;
  // With the error code, a missing or unreadable folder gives the fallback instead of an
  // exception.
  fs::directory_iterator it(appdata.parent_path() / "Local" / "Claude-Data", ec);
  if (ec) return fallback;
  std::vector<fs::path> kept, candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error ends the scan; the folders gathered so far still decide.
    if (ec) break;
    const fs::path entry = it->path();
    const std::string name = ascii_lower(entry.filename().native());
    if (!name.starts_with("claude_") || !folder_exists(entry)) continue;
    kept.push_back(entry);
    if (file_exists(entry / kClaudeDesktopConfig)) candidates.push_back(entry);
  }
  // A folder that holds the configuration file beats those without it. With two folders and one
  // file, the one with the file is chosen; with two files the choice is ambiguous and the fallback
  // is returned.
  if (candidates.size() == 1) return candidates.front();
  // No folder has the file yet, but a single match is still clear enough.
  if (candidates.empty() && kept.size() == 1) return kept.front();
  return fallback;
}

fs::path config_path(ToolId tool, const Profile& profile) {
  switch (tool) {
    case ToolId::claude_code: return profile.home / ".claude.json";
    case ToolId::cursor: return profile.home / ".cursor" / "mcp.json";
    case ToolId::claude_desktop: break;
  }
  // Looks at the disk on each call, so the path can change once a matching folder appears.
  return claude_desktop_dir(profile) / kClaudeDesktopConfig;
}

bool tool_installed(ToolId tool, const Profile& profile) {
  const fs::path file = config_path(tool, profile);
  // The file alone is proof enough; otherwise the tool's own folder counts, since a tool may be
  // installed before it has any configuration.
  if (file_exists(file)) return true;
  switch (tool) {
    case ToolId::claude_code: return folder_exists(profile.home / ".claude");
    case ToolId::cursor: return folder_exists(profile.home / ".cursor");
    case ToolId::claude_desktop: break;
  }
  // When claude_desktop_dir returned its fallback, that folder may not exist, and the tool then
  // counts as not installed.
  return folder_exists(file.parent_path());
}

std::vector<DetectedTool> detect_tools(const Profile& profile) {
  std::vector<DetectedTool> out;
  // The editable tools come first, in kAllTools order, followed by the table of the others; tools
  // that are not found are listed too, with `detected` false.
  for (ToolId tool : kAllTools) {
    out.push_back({std::string(tool_display_name(tool)), "one-click: ulvane connect " + std::string(tool_id_name(tool)),
                   tool_installed(tool, profile)});
  }
  for (const OtherTool& t : other_tools()) {
    bool found = false;
    for (const auto& [base, rel] : t.folders) {
      if (folder_exists((base == Base::home ? profile.home : profile.appdata) / rel)) {
        found = true;
        break;
      }
    }
    out.push_back({std::string(t.display), std::string(t.hint), found});
  }
  return out;
}

}  // namespace ulvane::connect
