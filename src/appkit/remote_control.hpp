// Remote access from the app: the local endpoint on 127.0.0.1 and the relay link, started, stopped,
// shown and given a new relay address. Remote access is in one of four states read from the slots:
// Off (nothing), On (endpoint and link), Relay only (a link, and local_error says why the endpoint
// is off), Endpoint only (an endpoint, no link). start_remote, stop_remote and remote_rotate_device run
// one at a time under `remote_ops`, so a quick on-then-off cannot leave a link running after the off
// has returned; remote_status takes no lock beyond the slots' own, one at a time.
//
// Every operation blocks its caller; none throws. Lock order: remote_ops, relay, bridge.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "bridge/bridge_state.hpp"
#include "bridge/relay_link.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct AppCore;

inline constexpr std::string_view kRotatedNote =
    "This PC has a new remote address. Paste the new URL into each bot; the old one stopped working. Your tokens "
    "still work.";

// The options of every link the app starts: back-off 1 s to 60 s, pings every 25 s, 15 s to connect,
// 3 quiet attempts.
RelayOptions app_relay_options();

// The local endpoint's URL ("" when it could not be opened: the reason is then in local_error), or
// "Couldn't make this PC's relay address: <error>" when this PC's relay device cannot be made.
std::expected<std::string, std::string> start_remote(const std::shared_ptr<AppCore>& core);
// Stops the link (waiting at most 5 s) and the endpoint (its calls in flight answered first), clears
// local_error.
void stop_remote(AppCore& core);
// enabled, local_error, local_url, max_body_bytes, paused, port, public_url, rate_per_minute, relay,
// running, tokens.
Json remote_status(AppCore& core);
// The status with `rotated`, or the error text of making the new device (the link then stays stopped).
std::expected<Json, std::string> remote_rotate_device(const std::shared_ptr<AppCore>& core);

// Steps of the above.
std::expected<std::string, std::string> start_local_endpoint(const std::shared_ptr<AppCore>& core);
void ensure_relay(const std::shared_ptr<AppCore>& core);
void stop_relay(AppCore& core);

// A state for the endpoint or a link: tool calls through the app's Backend, refusals to the feed.
std::shared_ptr<BridgeState> app_bridge_state(const std::shared_ptr<AppCore>& core, std::uint16_t port);

}  // namespace ulvane
