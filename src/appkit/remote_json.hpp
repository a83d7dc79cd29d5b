// The JSON forms in which the pages receive the relay link's status and a token (keys sorted). A token
// view carries no salt, hash or secret.
#pragma once

#include "bridge/relay_status.hpp"
#include "bridge/token_views.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

// attempts, base, detail, device_id, last_connected, public_url, retry_in_ms, state.
Json relay_status_to_json(const RelayStatus& status);
// can_create, created, id, idrels, last_used, name, revoked, rotated, scope.
Json token_view_to_json(const TokenView& view);
// The nine token keys, legacy, masked_id and status.
Json bot_view_to_json(const BotView& view);

}  // namespace ulvane
