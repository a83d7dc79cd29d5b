/*
 * Brings remote access up and down, reports it and moves it to a new relay address, working on two
 * optional slots in AppCore: bridge for the local HTTP endpoint and relay for the link. A start
 * secures the relay device, then tries the endpoint, then the link, and an endpoint that fails
 * leaves its reason in local_error without holding back the link. A stop ends the link first and
 * the endpoint second. Each slot is filled and emptied under its own mutex, so a status request
 * may wait for a start or stop in progress.
 */
#include "appkit/remote_control.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "appkit/activity_feed.hpp"
#include "appkit/app_core.hpp"
#include "appkit/remote_json.hpp"
#include "bridge/local_endpoint.hpp"
#include "bridge/relay_device.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_views.hpp"

namespace ulvane {

namespace {
std::string endpoint_url(std::string_view address) { return fmt::format("http://{}/mcp", address); }

bool address_in_use(const std::error_code& ec) {
  // The first test goes through the category's mapping to portable conditions; the second compares
  // the raw system number with the errno constant.
  return ec == std::errc::address_in_use || (ec.category() == std::system_category() && ec.value() == EADDRINUSE);
}

void set_local_error(AppCore& core, std::optional<std::string> text) {
  std::lock_guard lk(core.local_error_mutex);
  core.local_error = std::move(text);
}
}  // namespace

RelayOptions app_relay_options() {
  RelayOptions o;
  o.backoff_base = std::chrono::seconds(1);
  o.backoff_cap = std::chrono::seconds(60);
  o.ping_interval = std::chrono::seconds(25);
  o.connect_timeout = std::chrono::seconds(15);
  o.quiet_attempts = 3;
  return o;
}

std::shared_ptr<BridgeState> app_bridge_state(const std::shared_ptr<AppCore>& core, std::uint16_t port) {
  // The callback copies core->backend instead of capturing core, so it holds no reference of its
  // own to the AppCore.
  ToolCallback tool_call = [backend = core->backend](const std::string& tool, const Json& args, const Caller& caller) {
    return backend->route_call(tool, args, caller);
  };
  return new_bridge_state(core->library, port, std::move(tool_call), remote_event_sink(core));
}

std::expected<std::string, std::string> start_local_endpoint(const std::shared_ptr<AppCore>& core) {
  std::lock_guard lk(core->bridge_mutex);
  // A second start answers with the address already being served, even if the stored port has
  // changed since; the new port is used once the slot has been emptied.
  if (core->bridge) return endpoint_url(core->bridge->address);
  const std::uint16_t port = remote_config_or_default(core->library).port;
  auto bound = bind_local_endpoint(core->library, port);
  if (!bound) {
    if (address_in_use(bound.error().os_error)) {
      return std::unexpected(fmt::format(
          "The local address 127.0.0.1:{} is in use by another program (often a second Ulvane server, ulvane-mcp "
          "--http), so it's off. Remote still works through the relay. To get the local address back, close that "
          "program, then turn Remote off and on.",
          port));
    }
    // The reason is a sentence of its own; its full stop is the template's.
    std::string_view reason = bound.error().message;
    // A message "Access denied." is cut to "Access denied", and the template then adds its own
    // full stop, so the text never shows two.
    if (reason.ends_with('.')) reason.remove_suffix(1);
    return std::unexpected(
        fmt::format("Couldn't start the local address: {}. Remote still works through the relay.", reason));
  }
  // Address and port are read from the bound socket before it is moved into serve_local_endpoint.
  const std::string address = bound->local_address();
  std::shared_ptr<BridgeState> state = app_bridge_state(core, bound->port());
  LocalEndpoint endpoint = serve_local_endpoint(std::move(*bound), state, core->options.endpoint_limits);
  // The state is kept beside the endpoint so that ensure_relay can hand the same one to the link.
  core->bridge.emplace(RunningEndpoint{address, std::move(endpoint), std::move(state)});
  return endpoint_url(address);
}

// Does nothing when a link is already there. Holding relay_mutex throughout keeps two callers from
// both finding the slot empty and starting two links.
void ensure_relay(const std::shared_ptr<AppCore>& core) {
  std::lock_guard rlk(core->relay_mutex);
  if (core->relay) return;
  std::shared_ptr<BridgeState> state;
  {
    std::lock_guard blk(core->bridge_mutex);
    if (core->bridge) state = core->bridge->state;
  }
  // Without an endpoint the link gets a state of its own, built on the configured port since no
  // bound one exists. This is the Relay only case.
  if (!state) state = app_bridge_state(core, remote_config_or_default(core->library).port);
  core->relay.emplace(start_relay_link(std::move(state), core->options.relay ? *core->options.relay : app_relay_options()));
}

void stop_relay(AppCore& core) {
  std::lock_guard lk(core.relay_mutex);
  if (!core.relay) return;
  // A link that does not end in time is left to end by itself; its handle goes now.
  (void)core.relay->stop_and_wait(core.options.relay_wait);
  core.relay.reset();
}

std::expected<std::string, std::string> start_remote(const std::shared_ptr<AppCore>& core) {
  std::lock_guard ops(core->remote_ops);
  // Checked before anything is opened: on failure neither slot nor local_error has been touched.
  if (auto device = relay_device(core->library); !device) {
    return std::unexpected("Couldn't make this PC's relay address: " + core_error_display(device.error()));
  }
  auto local = start_local_endpoint(core);
  // Success clears the reason left by an earlier attempt; failure replaces it.
  set_local_error(*core, local ? std::nullopt : std::optional<std::string>(local.error()));
  ensure_relay(core);
  return local ? *local : std::string();
}

void stop_remote(AppCore& core) {
  std::lock_guard ops(core.remote_ops);
  set_local_error(core, std::nullopt);
  // stop_relay takes and releases relay_mutex before bridge_mutex is locked below, which keeps to
  // the lock order.
  stop_relay(core);
  std::lock_guard lk(core.bridge_mutex);
  if (!core.bridge) return;
  // Calls in flight are answered first; they need the Library, which is still open.
  core.bridge->endpoint.stop();
  core.bridge->endpoint.wait();
  core.bridge.reset();
}

// Copies each slot under its own lock, one after the other, so the record is not a single moment
// in time: a start running alongside may show in one part and not yet in another.
Json remote_status(AppCore& core) {
  const RemoteConfig config = remote_config_or_default(core.library);
  std::optional<std::string> url;
  {
    std::lock_guard lk(core.bridge_mutex);
    if (core.bridge) url = endpoint_url(core.bridge->address);
  }
  RelayStatus relay;
  {
    std::lock_guard lk(core.relay_mutex);
    relay = core.relay ? core.relay->snapshot() : initial_relay_status(core.library);
  }
  Json local_error = nullptr;
  {
    std::lock_guard lk(core.local_error_mutex);
    if (core.local_error) local_error = *core.local_error;
  }
  Json tokens = Json::array();
  for (const TokenView& view : token_views(core.library)) tokens.push_back(token_view_to_json(view));
  Json public_url = nullptr;
  // A public address that is known while remote access is switched off is reported as null, so the
  // page offers no URL that is not meant to be used.
  if (config.enabled && !relay.public_url.empty()) public_url = relay.public_url;
  return Json{{"enabled", config.enabled},
              {"paused", config.paused},
              {"running", url.has_value()},
              {"local_error", std::move(local_error)},
              {"local_url", url ? *url : fmt::format("http://127.0.0.1:{}/mcp", config.port)},
              {"public_url", std::move(public_url)},
              {"relay", relay_status_to_json(relay)},
              {"port", config.port},
              {"rate_per_minute", config.rate_per_minute},
              {"max_body_bytes", config.max_body_bytes},
              {"tokens", std::move(tokens)}};
}

std::expected<Json, std::string> remote_rotate_device(const std::shared_ptr<AppCore>& core) {
  std::lock_guard ops(core->remote_ops);
  bool retired = false;
  bool had_link = false;
  {
    // The inner scope gives relay_mutex back before stop_relay locks it again. had_link is noted
    // here because the slot is empty from then on.
    std::lock_guard lk(core->relay_mutex);
    had_link = core->relay.has_value();
    if (had_link) retired = core->relay->retire(core->options.relay_wait);
  }
  stop_relay(*core);
  Json old_id = nullptr;
  // Read before the rotation, while the stored device is still the old one; if it cannot be read,
  // old_device_id stays null.
  if (auto old = read_relay_device(core->library)) old_id = old->device_id;
  auto fresh = rotate_relay_device(core->library);
  if (!fresh) return std::unexpected(core_error_display(fresh.error()));
  // With remote access on, a link runs again on the new address beside a running endpoint and also
  // where the link was all there was (the local address off): a new URL to paste into the bots is
  // worth nothing without a link serving it. From Off it stays off.
  if (remote_config_or_default(core->library).enabled) {
    bool endpoint = false;
    {
      std::lock_guard lk(core->bridge_mutex);
      endpoint = core->bridge.has_value();
    }
    if (endpoint || had_link) ensure_relay(core);
  }
  // Can be called with remote_ops held, since remote_status locks only the slots' mutexes.
  Json status = remote_status(*core);
  status["rotated"] = Json{{"old_device_id", std::move(old_id)},
                           {"new_device_id", fresh->device_id},
                           {"retired_at_relay", retired},
                           {"note", std::string(kRotatedNote)}};
  return status;
}

}  // namespace ulvane
