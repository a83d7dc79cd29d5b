// What the desktop app shows of the relay link, in one lock: the link task writes it only through
// the ten updates below, each of which sets a fixed group of fields; a snapshot copies the whole
// record. Every update builds its texts before it takes the lock and only assigns under it, so a
// reader never sees half of an update and no holder can leave the record broken.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

enum class RelayState { connecting, connected, reconnecting, unreachable, off };

// "connecting", "connected", "reconnecting", "unreachable", "off".
std::string_view relay_state_name(RelayState state);

struct RelayStatus {
  RelayState state = RelayState::off;
  std::string detail;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> retry_in_ms;
  std::optional<std::string> last_connected;  // local "%Y-%m-%d %H:%M"
  std::string device_id;
  std::string base;
  std::string public_url;

  bool operator==(const RelayStatus&) const = default;
};

class SharedRelayStatus {
 public:
  explicit SharedRelayStatus(RelayStatus initial) : status_(std::move(initial)) {}

  RelayStatus snapshot() const;

  // Runs `write` under the lock; it must only assign.
  template <class Write>
  void update(Write&& write) {
    std::lock_guard<std::mutex> guard(mutex_);
    write(status_);
  }

 private:
  mutable std::mutex mutex_;
  RelayStatus status_;
};

// The public address of a device at a relay base; empty without a device id (an address with an
// empty device segment would be offered to copy and could never work).
std::string relay_public_url(std::string_view base, std::string_view device_id);

// The local time now as "%Y-%m-%d %H:%M".
std::string relay_time_now();

RelayStatus relay_status_snapshot(const SharedRelayStatus& status);

void report_address_failed(SharedRelayStatus& status, const CoreError& error);
void set_relay_address(SharedRelayStatus& status, std::string_view base, std::string_view device_id);
void report_connected(SharedRelayStatus& status);
void report_no_answer(SharedRelayStatus& status, bool quiet, std::uint32_t attempts);
void report_connect_failed(SharedRelayStatus& status, std::string detail, bool quiet, std::uint32_t attempts);
void report_connection_lost(SharedRelayStatus& status, std::string_view reason);
void report_taken_over(SharedRelayStatus& status);
void report_switching_address(SharedRelayStatus& status);
void set_retry_delay(SharedRelayStatus& status, bool taken_over, std::chrono::nanoseconds delay);
void report_off(SharedRelayStatus& status);

}  // namespace ulvane
