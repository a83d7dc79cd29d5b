/*
 * Holds the texts and field groups behind each status change of the relay link. An update leaves
 * the fields it does not name as they were, so the order of calls matters: retry_in_ms, for
 * instance, survives report_connected and is cleared by set_relay_address, report_off or a
 * taken-over set_retry_delay. Readers get a full copy through snapshot and hold no lock
 * afterwards.
 */
#include "bridge/relay_status.hpp"

#include "bridge/token_store.hpp"

namespace ulvane {

namespace {

// While the caller still counts the failures as quiet, the user sees "reconnecting"; after that,
// "unreachable".
RelayState quiet_state(bool quiet) { return quiet ? RelayState::reconnecting : RelayState::unreachable; }

// For updates that change nothing but state and text; attempts, the retry delay and the address
// stay. The detail is moved in, so no text is built under the lock.
void set_state(SharedRelayStatus& status, RelayState state, std::string detail) {
  status.update([&](RelayStatus& s) {
    s.state = state;
    s.detail = std::move(detail);
  });
}

}  // namespace

std::string_view relay_state_name(RelayState state) {
  switch (state) {
    case RelayState::connecting: return "connecting";
    case RelayState::connected: return "connected";
    case RelayState::reconnecting: return "reconnecting";
    case RelayState::unreachable: return "unreachable";
    case RelayState::off: return "off";
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // when a new state has no name here.
  return "off";
}

// The copy is made before the guard is released, so all fields come from the same moment.
RelayStatus SharedRelayStatus::snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return status_;
}

std::string relay_public_url(std::string_view base, std::string_view device_id) {
  if (device_id.empty()) return {};
  // The base is joined as it stands: "B" with "d1" gives "B/u/d1/mcp", but "B/" would give
  // "B//u/d1/mcp".
  return std::string(base) + "/u/" + std::string(device_id) + "/mcp";
}

std::string relay_time_now() { return token_time_now(); }

RelayStatus relay_status_snapshot(const SharedRelayStatus& status) { return status.snapshot(); }

void report_address_failed(SharedRelayStatus& status, const CoreError& error) {
  set_state(status, RelayState::unreachable, "Couldn't set up this PC's relay address: " + core_error_display(error));
}

void set_relay_address(SharedRelayStatus& status, std::string_view base, std::string_view device_id) {
  std::string b(base);
  std::string d(device_id);
  std::string url = relay_public_url(base, device_id);
  status.update([&](RelayStatus& s) {
    s.base = std::move(b);
    s.device_id = std::move(d);
    s.public_url = std::move(url);
    // A delay left from the previous wait no longer applies once an address is set for a new
    // attempt.
    s.retry_in_ms.reset();
  });
}

void report_connected(SharedRelayStatus& status) {
  std::string detail = "Connected. Cloud bots can reach Ulvane through the relay.";
  std::string now = relay_time_now();
  status.update([&](RelayStatus& s) {
    s.state = RelayState::connected;
    s.detail = std::move(detail);
    // Resets the failure count shown. last_connected is written only here, so it outlives later
    // losses and report_off.
    s.attempts = 0;
    s.last_connected = std::move(now);
  });
}

void report_no_answer(SharedRelayStatus& status, bool quiet, std::uint32_t attempts) {
  std::string detail = "The relay didn't answer in time.";
  status.update([&](RelayStatus& s) {
    s.state = quiet_state(quiet);
    s.detail = std::move(detail);
    s.attempts = attempts;
  });
}

void report_connect_failed(SharedRelayStatus& status, std::string detail, bool quiet, std::uint32_t attempts) {
  status.update([&](RelayStatus& s) {
    s.state = quiet_state(quiet);
    s.detail = std::move(detail);
    s.attempts = attempts;
  });
}

void report_connection_lost(SharedRelayStatus& status, std::string_view reason) {
  set_state(status, RelayState::reconnecting, "Connection lost (" + std::string(reason) + "); reconnecting.");
}

void report_taken_over(SharedRelayStatus& status) {
  set_state(status, RelayState::unreachable,
            "Another Ulvane using this library took over the relay connection. Turn Remote off and on here to take "
            "it back.");
}

void report_switching_address(SharedRelayStatus& status) {
  set_state(status, RelayState::connecting, "Switching to the new address...");
}

void set_retry_delay(SharedRelayStatus& status, bool taken_over, std::chrono::nanoseconds delay) {
  std::optional<std::uint64_t> ms;
  // After a take-over no countdown is shown, so the empty optional is stored. Otherwise the delay
  // is cut to whole milliseconds: 1,999,999 ns gives 1 and 999,999 ns gives 0. A negative count
  // also becomes 0, since the cast to unsigned would turn it into a huge wait.
  if (!taken_over) {
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    ms = whole > 0 ? static_cast<std::uint64_t>(whole) : 0;
  }
  status.update([&](RelayStatus& s) { s.retry_in_ms = ms; });
}

void report_off(SharedRelayStatus& status) {
  std::string detail = "Remote is off.";
  status.update([&](RelayStatus& s) {
    s.state = RelayState::off;
    s.detail = std::move(detail);
    s.retry_in_ms.reset();
  });
}

}  // namespace ulvane
