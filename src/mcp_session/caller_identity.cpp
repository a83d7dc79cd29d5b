/*
 * Chooses the name a call is made under and attaches the instance id as its session. The --bot
 * value goes through settle_bot_option first, because resolve_caller does not test it for blanks
 * again.
 */
#include "mcp_session/caller_identity.hpp"

#include "core/base/text.hpp"

namespace ulvane {

std::optional<std::string> settle_bot_option(std::optional<std::string> bot) {
  // Trimming serves the test only: "  " becomes no value, while " Max " keeps its spaces.
  if (bot && trim_white_space(*bot).empty()) return std::nullopt;
  return bot;
}

Caller resolve_caller(const std::optional<std::string>& bot_option, const std::optional<std::string>& client_name,
                      std::string_view instance_id) {
  Caller caller;
  if (bot_option) {
    caller = caller_new(*bot_option);
  } else if (client_name && !trim_white_space(*client_name).empty()) {
    caller = caller_new(*client_name);
  } else {
    caller = caller_new("Unknown bot");
  }
  return with_session(std::move(caller), instance_id);
}

}  // namespace ulvane
