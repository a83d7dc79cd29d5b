// The Connect screens' list: one line per AI tool on the profile the app works on. The three
// one-click tools show their status (Claude Code on the user's own profile only when asked, since
// reading ~/.claude.json can be slow and private), the copy-paste tools and the cloud bot their
// detection and setup hint. Also the profile and server target every connect operation uses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "connect/ai_tools.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct AppCore;

// The fixture profile when the app has one, else the user's own ("HOME is not set" passes on).
std::expected<connect::Profile, std::string> app_profile(const AppCore& core);
// ulvane-mcp of this app and its Library.
connect::ServerTarget app_server_target(const AppCore& core);
// The one-click tool an operation's `target` names ("'target' is missing." without one), as
// parse_tool_id reads it, or "'<target>' is not a one-click tool (claude-code, cursor, claude-desktop).".
std::expected<connect::ToolId, std::string> target_tool(const Json& args);
// A copy-paste tool's id: its name lower-cased (full Unicode mapping), each blank, "+" and "/" a "-".
std::string setup_tool_id(std::string_view name);
// {home, profile, tools}: eight lines, or the profile's error text.
std::expected<Json, std::string> connect_tool_list(const AppCore& core, bool check_claude);

}  // namespace ulvane
