// Who a call of this server is made for: the --bot name, else the client's own name, else
// "Unknown bot"; the session is always this process's instance id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ulvane {

// A bot name and an optional session of at most 80 characters, as the Library records them.
struct McpCaller {
  std::string bot;
  std::optional<std::string> session;

  bool operator==(const McpCaller&) const = default;
};

// The bot name: the words of `name` joined by single blanks, "Unknown bot" when none is left.
McpCaller mcp_caller_new(std::string_view name);
// The session: `text` trimmed, clipped to 80 characters with "…", absent when blank.
McpCaller mcp_with_session(McpCaller caller, std::string_view text);

// The --bot value is kept only when it holds something besides white space, and then as typed.
std::optional<std::string> settle_bot_option(std::optional<std::string> bot);

// The caller of one request: `bot_option` (already settled) wins; a blank client name counts as none.
McpCaller resolve_caller(const std::optional<std::string>& bot_option,
                         const std::optional<std::string>& client_name, std::string_view instance_id);

}  // namespace ulvane
