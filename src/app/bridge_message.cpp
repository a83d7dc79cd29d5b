/*
 * Turns one JSON message from a page into a command, an event or a window action. The keys are
 * tried in the order cmd, emit, window, and the first one present decides the shape: a fault
 * inside that shape refuses the message instead of trying the next.
 */
#include "app/bridge_message.hpp"

#include <algorithm>

#include "app/gtk/bridge.hpp"

namespace ulvane::app {

namespace {

std::unexpected<std::string> refused() { return std::unexpected(std::string(kBridgeRefused)); }

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, const std::string& s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text) {
  auto parsed = parse_json(json_text, kBridgeMaxDepth);
  if (!parsed || !parsed->is_object()) return refused();
  const Json& m = *parsed;
  // Null both for a missing key and for a value that is not a string, so one test covers the two.
  auto text = [&](const char* key) -> const Json* {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? &*it : nullptr;
  };
  if (m.contains("cmd")) {
    const Json* name = text("cmd");
    if (!name) return refused();
    Json args = m.contains("args") ? m["args"] : Json::object();
    // An explicit null counts as no arguments; an array or a scalar is refused.
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return refused();
    return BridgeCommand{name->get<std::string>(), std::move(args)};
  }
  if (m.contains("emit")) {
    const Json* event = text("emit");
    // The payload key has to be there, but its value may be any JSON, null included.
    if (!event || !m.contains("payload")) return refused();
    std::optional<std::string> target;
    if (m.contains("target") && !m["target"].is_null()) {
      if (!text("target")) return refused();
      target = m["target"].get<std::string>();
    }
    return BridgeEmit{event->get<std::string>(), std::move(target), m["payload"]};
  }
  if (m.contains("window")) {
    const Json* action = text("window");
    if (!action || !one_of(kWindowActions, action->get<std::string>())) return refused();
    BridgeWindow w{action->get<std::string>(), std::nullopt};
    // A direction sent with another action is ignored and stays empty in the result.
    if (w.action == "start_resize_drag") {
      const Json* d = text("direction");
      if (!d || !one_of(kResizeDirections, d->get<std::string>())) return refused();
      w.direction = d->get<std::string>();
    }
    return w;
  }
  return refused();
}

}  // namespace ulvane::app
