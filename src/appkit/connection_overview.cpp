/*
 * Builds the list of AI tools the Connect page shows, and supplies the profile, tool and server
 * target that the connect operations work on. One-click tools come first, each with either a full
 * status or a cheap installed check; the other detected tools follow as setup prompts. A missing
 * profile fails the whole list, while trouble with one tool's file shows only in that tool's line.
 */
#include "appkit/connection_overview.hpp"

#include <fmt/format.h>

#include "appkit/app_core.hpp"
#include "appkit/op_helpers.hpp"
#include "connect/tool_status.hpp"
#include "connect_cli/snippets.hpp"
#include "core/base/text.hpp"

namespace ulvane {

namespace {
// How many leading entries of detect_tools are skipped because one-click lines already cover them.
// It has to agree with the length of kAllTools and the order of detect_tools, or tools would be
// listed twice or left out.
constexpr std::size_t kOneClickTools = 3;

Json one_click_line(connect::ToolId tool, const connect::Profile& profile, const connect::ServerTarget& target,
                    bool read_status) {
  Json line{{"id", std::string(connect::tool_id_name(tool))},
            {"name", std::string(connect::tool_display_name(tool))},
            {"kind", "one-click"}};
  // The short line: whether the tool is installed and where its file would be, without calling
  // tool_status. It carries no `backups` key, so a reader of the list cannot count on one.
  if (!read_status) {
    const bool installed = connect::tool_installed(tool, profile);
    line["installed"] = installed;
    line["state"] = installed ? "Detected" : "Not installed";
    line["detail"] = "Press Check to read its status.";
    line["file"] = connect::config_path(tool, profile).string();
    return line;
  }
  const connect::ToolStatus status = connect::tool_status(tool, profile, target);
  line["installed"] = status.installed;
  line["state"] = status.state;
  line["detail"] = status.detail;
  line["file"] = status.file.string();
  // Only the number of backups is sent, not their paths.
  line["backups"] = status.backups.size();
  // The detail of an unreadable file tells the user to paste the snippet below by hand: the page shows it.
  if (status.unreadable && status.installed) {
    // When no snippet text is available the key is left out, not set to null.
    if (auto text = cli::snippet_text(connect::tool_id_name(tool), target)) line["snippet"] = std::move(*text);
  }
  return line;
}
}  // namespace

std::expected<connect::Profile, std::string> app_profile(const AppCore& core) {
  // A fixture profile wins outright, and the environment is then not consulted.
  if (core.fixture_profile) return *core.fixture_profile;
  return connect::profile_from_env();
}

std::expected<connect::ToolId, std::string> target_tool(const Json& args) {
  // A missing argument and an unknown name fail with different texts: the first comes from the
  // argument helper, the second quotes what was given.
  auto text = required_str_arg(args, "target");
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto tool = connect::parse_tool_id(*text)) return *tool;
  return std::unexpected(fmt::format("'{}' is not a one-click tool (claude-code, cursor, claude-desktop).", *text));
}

connect::ServerTarget app_server_target(const AppCore& core) { return {core.mcp_exe, core.library}; }

// Each space, plus or slash becomes its own hyphen and runs are not merged: "Foo + Bar/Baz" gives
// "foo---bar-baz". Other characters are only lowercased, so punctuation stays in the id.
std::string setup_tool_id(std::string_view name) {
  std::string id;
  for_each_char(name, [&](char32_t cp, std::size_t, std::size_t) {
    if (cp == U' ' || cp == U'+' || cp == U'/') {
      id += '-';
    } else {
      append_lower(id, cp);
    }
  });
  return id;
}

std::expected<Json, std::string> connect_tool_list(const AppCore& core, bool check_claude) {
  auto profile = app_profile(core);
  if (!profile) return std::unexpected(std::move(profile.error()));
  const connect::ServerTarget target = app_server_target(core);
  Json tools = Json::array();
  for (connect::ToolId tool : connect::kAllTools) {
    // Claude Code's file on the user's own profile is read only when the user asks for it.
    const bool read_status = check_claude || tool != connect::ToolId::claude_code || !profile->real;
    tools.push_back(one_click_line(tool, *profile, target, read_status));
  }
  const std::vector<connect::DetectedTool> detected = connect::detect_tools(*profile);
  // Starts past the one-click entries; a detected list of three or fewer adds nothing.
  for (std::size_t i = kOneClickTools; i < detected.size(); ++i) {
    const connect::DetectedTool& d = detected[i];
    tools.push_back(Json{{"id", setup_tool_id(d.name)},
                         {"name", d.name},
                         {"kind", "setup-prompt"},
                         {"installed", d.detected},
                         {"state", d.detected ? "Detected" : "Not found"},
                         {"detail", d.hint}});
  }
  return Json{{"home", profile->home.string()}, {"profile", profile->real ? "real" : "fixture"}, {"tools", std::move(tools)}};
}

}  // namespace ulvane
