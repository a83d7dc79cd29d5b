/*
 * Builds a caller in two steps, first the bot name and then the session, each with its own answer
 * to blank input; resolve_caller chains them.
 */
#include "mcpserver/caller_identity.hpp"

#include "mcpserver/mcp_text.hpp"

namespace ulvane {


McpCaller mcp_caller_new(std::string_view name) {
  std::string bot = mcp_one_line(name);
  if (bot.empty()) bot = "Unknown bot";
  return {std::move(bot), std::nullopt};
}

McpCaller mcp_with_session(McpCaller caller, std::string_view text) {
  const std::string_view t = mcp_trim(text);
  if (t.empty()) {
    // Blank text clears a session the caller already had.
    caller.session.reset();
  } else {
    caller.session = mcp_clip_chars(t, 80);
  }
  return caller;
}

std::optional<std::string> settle_bot_option(std::optional<std::string> bot) {
  if (bot && mcp_trim(*bot).empty()) return std::nullopt;
  return bot;
}

McpCaller resolve_caller(const std::optional<std::string>& bot_option,
                         const std::optional<std::string>& client_name, std::string_view instance_id) {
  McpCaller caller;
  // Not tested for blanks: an option that skipped settle_bot_option would give "Unknown bot" here,
  // even with a usable client name.
  if (bot_option) {
    caller = mcp_caller_new(*bot_option);
  } else if (client_name && !mcp_trim(*client_name).empty()) {
    caller = mcp_caller_new(*client_name);
  } else {
    caller = mcp_caller_new("Unknown bot");
  }
  return mcp_with_session(std::move(caller), instance_id);
}

}  // namespace ulvane
