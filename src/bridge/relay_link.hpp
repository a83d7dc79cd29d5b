// The link that keeps a WebSocket open from this PC to the relay, so cloud bots reach the Library.
// One thread with its own io_context per link: it connects to the connect address with the
// device's credential, keeps one read always pending (the WebSocket layer answers control frames),
// writes one message at a time from its write queue, pings every ping_interval, reconnects after
// jittered, doubling waits, and follows the relay's take-over (4001) and switch (4010) closes. Each
// request frame becomes a relayed request on the bridge's blocking pool; its answer comes back
// through the connection's outbox. Everything that blocks (settings, relay.json, CA files, the
// requests) runs on that pool, never on the link's thread.
//
// Dropping the RelayHandle asks the link to stop and returns at once; the thread owns what it uses
// and ends by itself (a Close 1000 "remote off" to the relay, bounded by connect_timeout, then the
// status `off`). stop_and_wait bounds a wait for that end. The credential goes only into the
// upgrade's authorization header: never into a status, an error text or a note.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

#include "bridge/bridge_state.hpp"
#include "bridge/relay_status.hpp"

namespace ulvane {

struct RelayOptions {
  std::chrono::nanoseconds backoff_base = std::chrono::seconds(1);
  std::chrono::nanoseconds backoff_cap = std::chrono::seconds(60);
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(25);
  // Bounds the upgrade and also the closing handshake, so a relay that never answers a Close
  // cannot keep the link's thread.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  std::uint32_t quiet_attempts = 3;
};

// Why a connection attempt failed, as the WebSocket client reports it.
struct RelayConnectError {
  enum class Kind { io, tls, http, other };
  Kind kind = Kind::other;
  boost::system::error_code code;  // io: the system's error
  std::string message;             // io: the system's message
  std::uint16_t status = 0;        // http: the status that came instead of the upgrade
};

// The user's text for a failed attempt.
std::string relay_error_text(const RelayConnectError& error);
// The short reason word for an error on an open connection: "closed", "network error",
// "protocol error" or "error".
std::string relay_close_text(const boost::system::error_code& error);
// base * 2^min(exponent, 16) (the largest duration on overflow), at most cap, times 0.5 + 0.5 * r
// with r clamped to [0, 1].
std::chrono::nanoseconds relay_backoff(std::uint32_t exponent, double r, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds cap);

// The status of a link that is not running: off, the base, and the device id of a stored record
// (none is made).
RelayStatus initial_relay_status(const std::filesystem::path& library);

struct LinkControl;

class RelayHandle {
 public:
  RelayHandle(std::shared_ptr<LinkControl> control, std::shared_ptr<SharedRelayStatus> status);
  RelayHandle(RelayHandle&&) noexcept;
  RelayHandle& operator=(RelayHandle&&) noexcept;
  // Signals the stop, closes the command channel and lets the link go; never waits.
  ~RelayHandle();

  const std::shared_ptr<SharedRelayStatus>& status() const { return status_; }
  RelayStatus snapshot() const { return relay_status_snapshot(*status_); }

  // Asks the relay to retire this device's address and waits at most `limit` for the answer: true
  // when the relay switched the connection away (4010), false otherwise or when no answer came.
  bool retire(std::chrono::milliseconds limit);

  // Signals the stop and waits at most `limit` for the link's thread to end; true when it has.
  bool stop_and_wait(std::chrono::milliseconds limit);

 private:
  void signal_stop();
  std::shared_ptr<LinkControl> control_;
  std::shared_ptr<SharedRelayStatus> status_;
};

// Makes the status (connecting), the command channel and the stop signal and starts the link's
// thread; returns at once.
RelayHandle start_relay_link(std::shared_ptr<BridgeState> state, RelayOptions options = {});

}  // namespace ulvane
