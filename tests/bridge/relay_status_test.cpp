/*
 * Checks the functions that change a SharedRelayStatus, reading the results back with
 * relay_status_snapshot. A table starts its updates from the same connected status and compares
 * whole structs, so a field changed by mistake fails as surely as one left stale. The connected
 * report has its own test because its time stamp depends on the clock. The last test runs a writer
 * thread against snapshots to show that state and detail change together.
 */
#include "bridge/relay_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ulvane {
namespace {

// Attempts and the retry delay are filled in although the state is connected, so an update that
// clears them can be told from one that keeps them.
RelayStatus connected_status() {
  RelayStatus s;
  s.state = RelayState::connected;
  s.detail = "Connected. Cloud bots can reach Ulvane through the relay.";
  s.attempts = 2;
  s.retry_in_ms = 4000;
  s.last_connected = "2025-03-07 14:05";
  s.device_id = "dev1";
  s.base = "https://relay.example";
  s.public_url = "https://relay.example/u/dev1/mcp";
  return s;
}

TEST(RelayStatus, EachUpdateSetsItsFieldsOnly) {
  using Update = std::function<void(SharedRelayStatus&)>;
  // Two rows concern the retry delay: 1999600000 ns is 1999.6 ms and is cut to 1999, not rounded
  // to 2000, while a delay of 5 s is dropped altogether when the take-over flag is true.
  struct Case {
    std::string name;
    Update update;
    std::function<void(RelayStatus&)> expect;  // applied to the status before the update
  } cases[] = {
      {"address failed", [](SharedRelayStatus& s) { report_address_failed(s, CoreError::internal("Disk full.")); },
       [](RelayStatus& s) {
         s.state = RelayState::unreachable;
         s.detail = "Couldn't set up this PC's relay address: Disk full.";
       }},
      {"address", [](SharedRelayStatus& s) { set_relay_address(s, "https://r2", "dev9"); },
       [](RelayStatus& s) {
         s.base = "https://r2";
         s.device_id = "dev9";
         s.public_url = "https://r2/u/dev9/mcp";
         s.retry_in_ms.reset();
       }},
      {"address without a device", [](SharedRelayStatus& s) { set_relay_address(s, "https://r2", ""); },
       [](RelayStatus& s) {
         s.base = "https://r2";
         s.device_id = "";
         // Without a device id there is no public address at all, rather than one with an empty
         // path segment.
         s.public_url = "";
         s.retry_in_ms.reset();
       }},
      {"no answer, quiet", [](SharedRelayStatus& s) { report_no_answer(s, true, 3); },
       [](RelayStatus& s) {
         // The quiet flag alone picks between reconnecting here and unreachable in the next row;
         // the text is the same.
         s.state = RelayState::reconnecting;
         s.detail = "The relay didn't answer in time.";
         s.attempts = 3;
       }},
      {"no answer, not quiet", [](SharedRelayStatus& s) { report_no_answer(s, false, 4); },
       [](RelayStatus& s) {
         s.state = RelayState::unreachable;
         s.detail = "The relay didn't answer in time.";
         s.attempts = 4;
       }},
      {"connect failed", [](SharedRelayStatus& s) { report_connect_failed(s, "TLS said no.", false, 1); },
       [](RelayStatus& s) {
         s.state = RelayState::unreachable;
         s.detail = "TLS said no.";
         s.attempts = 1;
       }},
      {"lost, reason unescaped", [](SharedRelayStatus& s) { report_connection_lost(s, "reset \"by\" peer"); },
       [](RelayStatus& s) {
         s.state = RelayState::reconnecting;
         s.detail = "Connection lost (reset \"by\" peer); reconnecting.";
       }},
      {"taken over", [](SharedRelayStatus& s) { report_taken_over(s); },
       [](RelayStatus& s) {
         s.state = RelayState::unreachable;
         s.detail =
             "Another Ulvane using this library took over the relay connection. Turn Remote off and on here to take "
             "it back.";
       }},
      {"switching", [](SharedRelayStatus& s) { report_switching_address(s); },
       [](RelayStatus& s) {
         s.state = RelayState::connecting;
         s.detail = "Switching to the new address...";
       }},
      {"retry delay truncated", [](SharedRelayStatus& s) { set_retry_delay(s, false, std::chrono::nanoseconds(1999600000)); },
       [](RelayStatus& s) { s.retry_in_ms = 1999; }},
      {"retry delay after a take-over", [](SharedRelayStatus& s) { set_retry_delay(s, true, std::chrono::seconds(5)); },
       [](RelayStatus& s) { s.retry_in_ms.reset(); }},
      {"off keeps counts and address", [](SharedRelayStatus& s) { report_off(s); },
       [](RelayStatus& s) {
         s.state = RelayState::off;
         s.detail = "Remote is off.";
         s.retry_in_ms.reset();
       }},
  };
  for (const Case& c : cases) {
    SharedRelayStatus shared(connected_status());
    c.update(shared);
    RelayStatus expected = connected_status();
    c.expect(expected);
    EXPECT_EQ(relay_status_snapshot(shared), expected) << c.name;
  }
}

TEST(RelayStatus, ConnectedResetsAttemptsAndStampsTheMinute) {
  RelayStatus lost = connected_status();
  lost.state = RelayState::reconnecting;
  lost.attempts = 3;
  SharedRelayStatus shared(lost);
  // Taken before the report so that a minute turning over during the test can't fail it: the stamp
  // must equal either this minute or the one read afterwards. A stamp written down to the minute
  // is 16 characters long.
  const std::string before = relay_time_now();
  report_connected(shared);
  const RelayStatus s = relay_status_snapshot(shared);
  EXPECT_EQ(s.state, RelayState::connected);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(s.retry_in_ms, 4000u);
  ASSERT_TRUE(s.last_connected);
  EXPECT_TRUE(*s.last_connected == before || *s.last_connected == relay_time_now());
  EXPECT_EQ(s.last_connected->size(), 16u);
}

TEST(RelayStatus, ASnapshotNeverMixesTwoUpdates) {
  SharedRelayStatus shared(connected_status());
  // Atomic because both threads use it; a plain bool would be a data race.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 0; k < 2000; ++k) {
      if (k % 2 == 0) {
        report_switching_address(shared);
      } else {
        report_connection_lost(shared, std::string(200, 'x'));
      }
    }
    done = true;
  });
  while (!done) {
    const RelayStatus s = relay_status_snapshot(shared);
    // A snapshot taken before the first update is still connected and matches neither branch.
    if (s.state == RelayState::connecting) {
      EXPECT_EQ(s.detail, "Switching to the new address...");
    } else if (s.state == RelayState::reconnecting) {
      EXPECT_EQ(s.detail.rfind("Connection lost (", 0), 0u);
    }
  }
  // Destroying a thread that was not joined ends the program, and the writer holds references to
  // shared and done, so it must finish before they go.
  writer.join();
}

}  // namespace
}  // namespace ulvane
