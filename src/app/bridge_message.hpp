// The page-to-shell messages of the script-message bridge (names in gtk/bridge.hpp), read from the
// message's JSON text with the nesting capped at 128 levels. Only the three shapes below run
// anything; every other message is refused with a text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json_text.hpp"

namespace ulvane::app {

inline constexpr int kBridgeMaxDepth = 128;
inline constexpr std::string_view kBridgeRefused = "The shell doesn't take this message.";

struct BridgeCommand {
  std::string name;
  Json args;  // an object; absent gives an empty one
};
struct BridgeEmit {
  std::string event;
  std::optional<std::string> target;
  Json payload;
};
struct BridgeWindow {
  std::string action;                    // one of kWindowActions
  std::optional<std::string> direction;  // start_resize_drag: one of kResizeDirections
};
using BridgeMessage = std::variant<BridgeCommand, BridgeEmit, BridgeWindow>;

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text);

}  // namespace ulvane::app
