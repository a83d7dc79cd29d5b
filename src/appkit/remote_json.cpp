/*
 * Turns relay, token and bot views into JSON objects by copying field after field, with the bot
 * form built on top of the token form.
 */
#include "appkit/remote_json.hpp"

namespace ulvane {

namespace {
// An empty optional becomes null instead of a missing key, so a reader finds the same keys in
// every record.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

// The state goes out as its name, not its number, so the numbering of the enum can change without
// touching the pages.
Json relay_status_to_json(const RelayStatus& status) {
  return Json{{"state", std::string(relay_state_name(status.state))},
              {"detail", status.detail},
              {"attempts", status.attempts},
              {"retry_in_ms", optional_json(status.retry_in_ms)},
              {"last_connected", optional_json(status.last_connected)},
              {"device_id", status.device_id},
              {"base", status.base},
              {"public_url", status.public_url}};
}

Json token_view_to_json(const TokenView& view) {
  return Json{{"id", view.id},
              {"name", view.name},
              {"scope", view.scope},
              {"can_create", view.can_create},
              {"idrels", view.idrels},
              {"created", view.created},
              {"rotated", optional_json(view.rotated)},
              {"last_used", optional_json(view.last_used)},
              {"revoked", view.revoked}};
}

Json bot_view_to_json(const BotView& view) {
  // Starting from the token form means a key added there also appears for bots; the keys set below
  // must not reuse one of its names.
  Json out = token_view_to_json(view.token);
  out["status"] = view.status;
  out["legacy"] = view.legacy;
  out["masked_id"] = view.masked_id;
  return out;
}

}  // namespace ulvane
