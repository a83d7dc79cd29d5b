/*
 * Runs the relay link against a relay played by the test and checks what the link shows, sends and
 * does when connections open, fail, close or are retried. In most tests the relay's address goes
 * into ULVANE_RELAY_BASE, a link is started on a bridge state, and the test then drives the relay
 * while polling status snapshots. The link works beside the test's thread, so a state is waited
 * for with a deadline instead of being read once. The link must end before the library, tools and
 * relay it uses are destroyed, which the order of declarations ensures. Table tests at the start
 * cover the back-off and the message texts without a link.
 */
#include "bridge/relay_link.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include "bridge/fake_tool_library.hpp"
#include "bridge/local_endpoint.hpp"
#include "bridge/relay_device.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_store.hpp"
#include "core/access/backend.hpp"
#include "core/base/caller.hpp"
#include "core/formats/library_layout.hpp"
#include "platform/file_read.hpp"
#include "support/env_guard.hpp"
#include "support/fs_temp_dir.hpp"
#include "support/test_certs.hpp"
#include "support/test_relay.hpp"
#include "support/test_timings.hpp"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeToolLibrary;
using testing::TempDir;
using testing::TestRelay;

using ms = std::chrono::milliseconds;

// Retries start after 10 to 20 ms, so tests that reconnect stay short. The 10 s ping interval
// keeps pings out of tests that don't choose their own, and quiet_attempts is the number of
// failures after a loss that still show as reconnecting.
RelayOptions quick_options() {
  RelayOptions o;
  o.backoff_base = 20ms;
  o.backoff_cap = 60s;
  o.ping_interval = 10s;
  o.connect_timeout = 2s;
  o.quiet_attempts = 3;
  return o;
}

// Quick, but a failed attempt or a lost connection waits 15 to 30 s: the state it left stays.
RelayOptions slow_retry_options() {
  RelayOptions o = quick_options();
  // With base and cap equal, doubling has no effect: the first wait and the tenth both fall in the
  // same range.
  o.backoff_base = 30s;
  o.backoff_cap = 30s;
  return o;
}

// Ends a link before its test does: a link still running when the process exits holds memory the
// leak checker would count.
struct EndsWithTheTest {
  // A reference, so this object must be declared after the handle. Locals are destroyed in reverse
  // order, and the wait then still has a live handle to work on.
  RelayHandle& link;
  // Tests that stop the link themselves reach this too, so stopping a link twice has to work.
  ~EndsWithTheTest() { link.stop_and_wait(std::chrono::seconds(20)); }
};

// Waits for a status the predicate accepts, reading snapshots; none when none came in time.
template <class Pred>
std::optional<RelayStatus> wait_status(const RelayHandle& link, Pred pred, ms limit = 10s) {
  // The steady clock keeps the limit right when the wall clock is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    RelayStatus s = link.snapshot();
    // Returns the very snapshot that passed, so the caller's further checks see fields from one
    // moment. A state shorter than the polling step can be missed; predicates should name states
    // that last.
    if (pred(s)) return s;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Matches the whole text, so a change of wording shows up as a wait that ran out.
std::optional<RelayStatus> wait_detail(const RelayHandle& link, const std::string& detail, ms limit = 10s) {
  return wait_status(link, [&](const RelayStatus& s) { return s.detail == detail; }, limit);
}

// A Library with remote access on and one read-write token, the link's base pointed at a relay.
struct LinkLibrary {
  TempDir dir;
  std::string secret;
  // Optional because the guard is made in the constructor's body, after the library is set up. The
  // variable belongs to the whole process, so two of these alive at once would compete for it.
  std::optional<testing::EnvGuard> base;

  explicit LinkLibrary(const std::string& relay_base) {
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor
    // doesn't allow.
    EXPECT_TRUE(set_remote_enabled(dir.path(), true));
    // The secret is kept in plain form because tests send it back in the authorization of relayed
    // requests.
    secret = create_token(dir.path(), "Cloud Bot", "read-write", std::nullopt, {}, std::nullopt)->secret;
    base.emplace("ULVANE_RELAY_BASE", relay_base);
  }
};

// A state over a stand-in tool library, for the lifecycle tests.
struct FakeLink {
  // The order of the members matters: the library needs the relay's address, and the state needs
  // the library's folder and the tools' callback. They are destroyed in reverse, so the state lets
  // go before what it was built on.
  TestRelay relay;
  LinkLibrary lib{relay.base()};
  FakeToolLibrary tools;
  std::shared_ptr<BridgeState> state = new_bridge_state(lib.dir.path(), 0, tools.callback());
};

// Builds a request as the relay passes it down the link. The body is JSON-RPC text carried as a
// string, not as nested JSON, and the id is the frame's own, separate from the id inside the body.
std::string frame(const std::string& id, const std::string& auth, const std::string& body) {
  return json_compact(Json{{"auth", auth}, {"body", body}, {"id", id}, {"t", "req"}});
}

TEST(RelayBackoff, Table) {
  // Turns fractional seconds into nanoseconds, so 0.5 becomes 500000000 and compares exactly.
  const auto s = [](double seconds) { return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)); };
  const struct {
    std::uint32_t exponent;
    double r;
    double seconds;
  } cases[] = {
      {0, 1.0, 1},   {1, 1.0, 2},   {2, 1.0, 4},    {3, 1.0, 8},   {4, 1.0, 16},  {5, 1.0, 32},
      {6, 1.0, 60},  {40, 1.0, 60}, {0, 0.0, 0.5},  {5, 0.0, 16},  {6, 0.5, 45},  {0, -3.0, 0.5},
      {0, 7.0, 1},
  };
  // The delay is the base doubled exponent times, cut to the cap, then multiplied by 0.5 + r/2
  // with r held between 0 and 1. Exponent 6 with r 0.5 gives 64 s, cut to 60, times 0.75: 45 s.
  // Cutting after the random factor would give 48. An r of -3 counts as 0 and one of 7 as 1.
  for (const auto& c : cases) {
    EXPECT_EQ(relay_backoff(c.exponent, c.r, 1s, 60s), s(c.seconds)) << c.exponent << " " << c.r;
  }
  // The exponent stops at 16 and the product at the largest duration.
  EXPECT_EQ(relay_backoff(100, 1.0, 1ns, std::chrono::nanoseconds::max()), std::chrono::nanoseconds(65536));
  // Half the largest duration times 65536 doesn't fit in 64 bits; the product must stop at the
  // maximum and not wrap round to a negative or tiny delay.
  EXPECT_EQ(relay_backoff(16, 1.0, std::chrono::nanoseconds::max() / 2, std::chrono::nanoseconds::max()),
            std::chrono::nanoseconds::max());
}

TEST(RelayErrorText, Table) {
  namespace error = boost::asio::error;
  using Kind = RelayConnectError::Kind;
  // Rows with an empty code leave just the message to go by, so a failed name lookup has to be
  // recognised from its wording as well as from its error code.
  const auto io = [](boost::system::error_code code, std::string message) {
    return RelayConnectError{Kind::io, code, std::move(message), 0};
  };
  // A declined upgrade carries its HTTP status alone. The statuses with a known meaning get their
  // own text; of the others here, 302 and 418 read as a refusal and 500 and 503 as a relay that
  // isn't answering.
  const auto http = [](std::uint16_t status) { return RelayConnectError{Kind::http, {}, {}, status}; };
  const std::string resolve = "The relay address doesn't resolve yet (not deployed).";
  const std::string unreachable = "The relay isn't reachable from this PC right now.";
  const struct {
    RelayConnectError error;
    std::string text;
  } cases[] = {
      {io(error::host_not_found, "Host not found (authoritative)"), resolve},
      {io(error::host_not_found_try_again, "Host not found (non-authoritative), try again later"), resolve},
      {io(error::no_data, "The query is valid, but it does not have associated data"), resolve},
      {io({}, "No such host is known. (os error 11001)"), resolve},
      {io({}, "Name or service not known"), resolve},
      {io({}, "failed to lookup address information: 11001"), resolve},
      {io({}, "DNS error"), resolve},
      {io(error::connection_refused, "Connection refused"), "The relay refused the connection."},
      {io(error::timed_out, "Connection timed out"), unreachable},
      {RelayConnectError{Kind::tls, {}, "certificate verify failed", 0}, "Couldn't make a secure connection to the relay."},
      {http(401), "The relay didn't accept this device. Try rotating the address."},
      {http(404), "The relay isn't live yet."},
      {http(405), "The relay isn't live yet."},
      {http(426), "The relay isn't live yet."},
      {http(410), "This address was retired. Rotate to get a new one."},
      {http(418), "The relay refused the connection (HTTP 418)."},
      {http(302), "The relay refused the connection (HTTP 302)."},
      {http(500), "The relay isn't answering right now (HTTP 500)."},
      {http(503), "The relay isn't answering right now (HTTP 503)."},
      {RelayConnectError{Kind::other, {}, {}, 0}, unreachable},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_error_text(c.error), c.text) << c.error.message << c.error.status;
}

TEST(RelayCloseText, Table) {
  namespace error = boost::asio::error;
  namespace ws = boost::beast::websocket;
  // A closing handshake, a plain end of stream and a TLS stream cut short all read as closed,
  // since the connection is over in each case. Two WebSocket errors part ways: bad_opcode is a
  // breach of the protocol, while message_too_big gets the general text.
  const struct {
    boost::system::error_code code;
    const char* text;
  } cases[] = {
      {ws::error::closed, "closed"},
      {error::eof, "closed"},
      {boost::asio::ssl::error::stream_truncated, "closed"},
      {error::connection_reset, "network error"},
      {error::broken_pipe, "network error"},
      {ws::error::bad_opcode, "protocol error"},
      {ws::error::message_too_big, "error"},
      {error::operation_aborted, "network error"},
      {boost::asio::ssl::error::unspecified_system_error, "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_close_text(c.code), c.text) << c.code.message();
}

TEST(RelayStatusOff, InitialWithAndWithoutDevice) {
  TempDir lib;
  testing::EnvGuard base("ULVANE_RELAY_BASE", "http://127.0.0.1:9");
  RelayStatus off = initial_relay_status(lib.path());
  // The base is shown even before there is a device, while the id and the public address stay
  // empty because both depend on a record. Asking for the status must not create one as a side
  // effect.
  EXPECT_EQ(off, (RelayStatus{RelayState::off, "Remote is off.", 0, std::nullopt, std::nullopt, "", "http://127.0.0.1:9", ""}));
  EXPECT_FALSE(fs::exists(relay_device_path(lib.path())));  // nothing is made
  const Result<Device> device = relay_device(lib.path());
  ASSERT_TRUE(device);
  off = initial_relay_status(lib.path());
  EXPECT_EQ(off.device_id, device->device_id);
  EXPECT_EQ(off.public_url, "http://127.0.0.1:9/u/" + device->device_id + "/mcp");
}

TEST(RelayLink, ConnectsWithTheDeviceCredentialAndStopsWithRemoteOff) {
  FakeLink f;
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // The relay sees the upgrade before the link has read the answer, so wait_opened alone doesn't
  // mean that the status already says connected.
  const auto connected = wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; });
  ASSERT_TRUE(connected);
  // The library had no record when the link started; the link made this one on its way to the
  // relay.
  const std::optional<Device> device = read_relay_device(f.lib.dir.path());
  ASSERT_TRUE(device);
  EXPECT_EQ(connected->detail, "Connected. Cloud bots can reach Ulvane through the relay.");
  EXPECT_EQ(connected->attempts, 0u);
  EXPECT_TRUE(connected->last_connected);
  EXPECT_EQ(connected->device_id, device->device_id);
  EXPECT_EQ(connected->base, f.relay.base());
  EXPECT_EQ(connected->public_url, f.relay.base() + "/u/" + device->device_id + "/mcp");
  const TestRelay::Upgrade up = f.relay.upgrades().at(0);
  EXPECT_TRUE(up.valid);
  EXPECT_EQ(up.target, "/u/" + device->device_id + "/connect");
  // The credential travels in the upgrade's header, while the address carries the device id, which
  // is just its hash.
  EXPECT_EQ(up.authorization, "Bearer " + device->credential);
  EXPECT_EQ(up.user_agent, "Ulvane/0.9.5");
  // The credential is in no status text.
  EXPECT_EQ(connected->detail.find(device->credential), std::string::npos);

  // The shared status is held apart from the handle, so the final state can be read from it once
  // the link has ended.
  std::shared_ptr<SharedRelayStatus> status = link.status();
  ASSERT_TRUE(link.stop_and_wait(5s));
  const auto ended = f.relay.wait_ended(1);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->close_frame);
  // 1000 is the WebSocket code for a normal closure; with the reason it tells the relay that the
  // link went away on purpose.
  EXPECT_EQ(ended->code, std::optional<std::uint16_t>(1000));
  EXPECT_EQ(ended->reason, "remote off");
  const RelayStatus off = relay_status_snapshot(*status);
  EXPECT_EQ(off.state, RelayState::off);
  EXPECT_EQ(off.detail, "Remote is off.");
  EXPECT_FALSE(off.retry_in_ms);
}

TEST(RelayLink, DroppingTheHandleReturnsAtOnceAndTheLinkEnds) {
  FakeLink f;
  std::shared_ptr<SharedRelayStatus> status;
  {
    RelayHandle link = start_relay_link(f.state, quick_options());
    // Leaving this scope stops the link through end_link first and destroys the handle after it.
    // The status pointer lives outside, so the end can be observed from there.
    EndsWithTheTest end_link{link};
    ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; }));
    status = link.status();
  }
  const auto ended = f.relay.wait_ended(1);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->close_frame);
  // A close frame without a code is accepted here as well as one with 1000.
  EXPECT_TRUE(ended->code == std::optional<std::uint16_t>(1000) || !ended->code);
  // Polls for at least 5 s before giving up, because the relay may see the end before the status
  // is set to off.
  for (int i = 0; i < 5000 && relay_status_snapshot(*status).state != RelayState::off; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(relay_status_snapshot(*status).state, RelayState::off);
}

TEST(RelayLink, RelayThatNeverAnswersTheCloseCannotHoldTheLink) {
  FakeLink f;
  // Set before the link starts, so there is no moment in which the relay would still answer.
  f.relay.deaf(true);
  RelayOptions o = quick_options();
  o.connect_timeout = 300ms;
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; }));
  // True means that the link ended within the limit, so it gave up on the missing close answer by
  // itself.
  EXPECT_TRUE(link.stop_and_wait(10s));
  EXPECT_EQ(link.snapshot().state, RelayState::off);
}

TEST(RelayLink, UnansweredPingEndsTheConnection) {
  FakeLink f;
  f.relay.answer_pings(false);
  RelayOptions o = slow_retry_options();
  // Short pings bring the loss quickly, and the long retry delay then keeps its text in the status
  // long enough to be polled.
  o.ping_interval = 100ms;
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  const auto lost = wait_detail(link, "Connection lost (no answer from the relay); reconnecting.");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->state, RelayState::reconnecting);
  // Shows that a ping had really gone out, so the loss was not something that happened before the
  // first one.
  EXPECT_GE(f.relay.pings(), 1u);
  // A connection that ended waits base times 0.5 to 1 before the next attempt.
  const auto waiting = wait_status(link, [](const RelayStatus& s) { return s.retry_in_ms.has_value(); });
  ASSERT_TRUE(waiting);
  // The base is 30 s and this is the first wait, so the range is 30000 times 0.5 up to, but not
  // including, 30000 times 1.
  EXPECT_GE(*waiting->retry_in_ms, 15000u);
  EXPECT_LT(*waiting->retry_in_ms, 30000u);
}

TEST(RelayLink, AnsweredPingsKeepTheConnection) {
  FakeLink f;
  RelayOptions o = quick_options();
  // A pong must come back within one interval: long enough that a loaded machine's round trip fits.
  o.ping_interval = 300ms;
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // Four pings mean that several intervals have passed since the first, each of which would have
  // ended the connection had its pong been missed.
  ASSERT_TRUE(f.relay.wait_pings(4));
  EXPECT_EQ(link.snapshot().state, RelayState::connected);
  // A single upgrade rules out a connection that was lost and quietly made again in between.
  EXPECT_EQ(f.relay.upgrades().size(), 1u);
}

TEST(RelayLink, AfterALossThreeQuietFailuresThenUnreachable) {
  FakeLink f;
  RelayOptions o = quick_options();
  // Large enough that each waiting state lasts at least 100 ms and the 1 ms polling cannot easily
  // step over it, yet four failures still pass within about three seconds.
  o.backoff_base = 200ms;
  o.backoff_cap = 60s;
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // The refusal must be in place before the close. In the other order the link could reconnect
  // before the relay began to decline.
  f.relay.decline_with(503);
  f.relay.close(1000);
  const auto lost = wait_detail(link, "Connection lost (closed by the relay, code 1000); reconnecting.");
  ASSERT_TRUE(lost);
  const std::string failed = "The relay isn't answering right now (HTTP 503).";
  for (std::uint32_t attempt = 1; attempt <= 4; ++attempt) {
    // The loss itself is no failed attempt: counting starts at 1 with the first declined upgrade.
    // Waiting for retry_in_ms too makes sure that the delay belonging to this attempt has been
    // set.
    const auto s = wait_status(link, [&](const RelayStatus& s) {
      return s.attempts == attempt && s.detail == failed && s.retry_in_ms.has_value();
    });
    ASSERT_TRUE(s) << attempt;
    // quiet_attempts is 3, so failures 1 to 3 still show as reconnecting and the fourth turns the
    // state to unreachable.
    EXPECT_EQ(s->state, attempt <= 3 ? RelayState::reconnecting : RelayState::unreachable) << attempt;
    // The full delay doubles per failure: 200 ms at attempt 1 and 200 shifted left by 3, 1600 ms,
    // at attempt 4. With the random factor of 0.5 to 1 the waits lie in 100 to 200 ms and 800 to
    // 1600 ms.
    const std::uint64_t full = 200u << (attempt - 1);
    EXPECT_GE(*s->retry_in_ms, full / 2) << attempt;
    EXPECT_LT(*s->retry_in_ms, full) << attempt;
  }
}

TEST(RelayLink, CloseWithoutCodeReads1005) {
  FakeLink f;
  RelayOptions o = slow_retry_options();
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // WebSocket reserves 1005 for a close frame that held no code. It is never sent over the wire,
  // so the link itself has to fill it in.
  f.relay.close(std::nullopt);
  const auto lost = wait_detail(link, "Connection lost (closed by the relay, code 1005); reconnecting.");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->state, RelayState::reconnecting);
}

TEST(RelayLink, TakeOverParksTheLink) {
  FakeLink f;
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // 4001 comes from the range that WebSocket leaves to applications. After it the link must stay
  // away: if it reconnected, two programs on one library would keep pushing each other off the
  // relay.
  f.relay.close(4001);
  // Waits on the beginning of the text and compares the whole afterwards, so a change in the later
  // wording fails with both texts printed and not with a timeout.
  const auto parked = wait_status(link, [](const RelayStatus& s) {
    return s.state == RelayState::unreachable && s.detail.starts_with("Another Ulvane");
  });
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->detail,
            "Another Ulvane using this library took over the relay connection. Turn Remote off and on here to take it "
            "back.");
  EXPECT_FALSE(parked->retry_in_ms);
  // A parked link has no open connection on which a retire could be sent, so the answer is false.
  EXPECT_FALSE(link.retire(5s));
  // Many back-off periods later still no further attempt.
  std::this_thread::sleep_for(400ms);
  // With a base of 20 ms the first retry would have come within the first 20 of those 400 ms.
  EXPECT_EQ(f.relay.upgrades().size(), 1u);
  EXPECT_TRUE(link.stop_and_wait(5s));
  EXPECT_EQ(f.relay.upgrades().size(), 1u);
}

TEST(RelayLink, RetireAnsweredBySwitchThenTheRotatedIdentityConnects) {
  FakeLink f;
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; }));
  const std::optional<Device> old = read_relay_device(f.lib.dir.path());
  ASSERT_TRUE(old);
  // retire blocks until the relay has reacted, so it runs on a thread of its own while this one
  // plays the relay's part.
  auto answer = std::async(std::launch::async, [&] { return link.retire(5s); });
  EXPECT_EQ(f.relay.next_message(), R"({"t":"retire"})");
  // The new record must be on disk before the relay closes. The link reconnects after the close,
  // and would otherwise read the old identity again.
  const Result<Device> rotated = rotate_relay_device(f.lib.dir.path());
  ASSERT_TRUE(rotated);
  // 4010 is the close that counts as a yes to retire; the next test ends the connection with 1000
  // instead and gets false.
  f.relay.close(4010);
  EXPECT_TRUE(answer.get());
  ASSERT_TRUE(f.relay.wait_opened(2));
  // The state alone isn't enough: a snapshot from before the close also says connected, but with
  // the old device id.
  const auto connected = wait_status(link, [&](const RelayStatus& s) {
    return s.state == RelayState::connected && s.device_id == rotated->device_id;
  });
  ASSERT_TRUE(connected);
  const TestRelay::Upgrade second = f.relay.upgrades().back();
  EXPECT_EQ(second.authorization, "Bearer " + rotated->credential);
  EXPECT_TRUE(second.valid);
  EXPECT_EQ(connected->public_url, f.relay.base() + "/u/" + rotated->device_id + "/mcp");
}

TEST(RelayLink, RetireWhileWaitingIsFalseAtOnceAndAnOpenRetireEndedOtherwiseIsFalse) {
  FakeLink f;
  // The long delay holds the link between two connections, which is the situation the second
  // retire has to meet.
  RelayOptions o = slow_retry_options();
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; }));
  auto answer = std::async(std::launch::async, [&] { return link.retire(5s); });
  EXPECT_EQ(f.relay.next_message(), R"({"t":"retire"})");
  f.relay.close(1000);
  EXPECT_FALSE(answer.get());
  // The retry time is set once the link is waiting, so the next retire cannot meet a connection
  // that is still being closed.
  ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.retry_in_ms.has_value(); }));
  const auto before = std::chrono::steady_clock::now();
  // False alone proves little, because running out of time gives false too. That would take 20 s,
  // so an answer in under 15 s must have come from the link, and before the earliest next attempt.
  EXPECT_FALSE(link.retire(20s));
  // Answered by the link, not by the end of the wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  EXPECT_EQ(f.relay.upgrades().size(), 1u);
}

// Uses the parts of FakeLink separately, because several links run here one after another on the
// same library, each with a state of its own.
TEST(RelayLink, DeclinedUpgradesGiveTheirTexts) {
  TestRelay relay;
  LinkLibrary lib(relay.base());
  FakeToolLibrary tools;
  const struct {
    std::uint16_t status;
    const char* text;
  } cases[] = {
      {401, "The relay didn't accept this device. Try rotating the address."},
      {404, "The relay isn't live yet."},
      {405, "The relay isn't live yet."},
      {410, "This address was retired. Rotate to get a new one."},
      {426, "The relay isn't live yet."},
      {418, "The relay refused the connection (HTTP 418)."},
      {503, "The relay isn't answering right now (HTTP 503)."},
  };
  RelayOptions o = slow_retry_options();
  for (const auto& c : cases) {
    relay.decline_with(c.status);
    RelayHandle link = start_relay_link(new_bridge_state(lib.dir.path(), 0, tools.callback()), o);
    EndsWithTheTest end_link{link};
    // The second attempt is at least 15 s away, so the count stays at 1 while the polling looks
    // for it.
    const auto failed = wait_status(link, [](const RelayStatus& s) { return s.attempts == 1; });
    ASSERT_TRUE(failed) << c.status;
    EXPECT_EQ(failed->detail, c.text) << c.status;
    // There was no connection to lose, so the quiet attempts don't apply and the first failure
    // already shows as unreachable.
    EXPECT_EQ(failed->state, RelayState::unreachable) << c.status;
    // The link ends inside the loop, before the next pass changes the status that the relay
    // declines with.
    EXPECT_TRUE(link.stop_and_wait(5s));
  }
}

TEST(RelayLink, UpgradeNeverAnsweredTimesOut) {
  FakeLink f;
  f.relay.stall_upgrades(true);
  RelayOptions o = slow_retry_options();
  // The relay takes the connection and records the upgrade but doesn't answer it, so the limit has
  // to cover the upgrade and not just the TCP connect.
  o.connect_timeout = 200ms;
  RelayHandle link = start_relay_link(f.state, o);
  EndsWithTheTest end_link{link};
  const auto s = wait_detail(link, "The relay didn't answer in time.");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, RelayState::unreachable);
  EXPECT_EQ(s->attempts, 1u);
  EXPECT_EQ(f.relay.upgrades().size(), 1u);
}

TEST(RelayLink, PortThatIsNoNumberIsAFailedAttemptAndRetried) {
  TempDir lib;
  // The address check doesn't look at the port, so this base is accepted and the fault first
  // appears when the link tries to connect. It must count as a failed attempt there and not end
  // the link.
  testing::EnvGuard base("ULVANE_RELAY_BASE", "http://127.0.0.1:port");
  FakeToolLibrary tools;
  RelayOptions o = quick_options();
  o.backoff_base = 10ms;
  o.backoff_cap = 10ms;
  RelayHandle link = start_relay_link(new_bridge_state(lib.path(), 0, tools.callback()), o);
  EndsWithTheTest end_link{link};
  // At least 2, not exactly 2: with waits of 5 to 10 ms the polling may see a higher count first.
  const auto s = wait_status(link, [](const RelayStatus& s) { return s.attempts >= 2; });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->detail, "The relay isn't reachable from this PC right now.");
  EXPECT_EQ(s->state, RelayState::unreachable);
  EXPECT_EQ(s->base, "http://127.0.0.1:port");
}

TEST(RelayLink, DeviceRecordThatCannotBeMadeIsShownAndRetried) {
  TempDir lib;
  testing::EnvGuard base("ULVANE_RELAY_BASE", "http://127.0.0.1:9");
  fs::create_directories(relay_device_path(lib.path()));  // a folder in place of relay.json
  FakeToolLibrary tools;
  RelayOptions o = slow_retry_options();
  RelayHandle link = start_relay_link(new_bridge_state(lib.path(), 0, tools.callback()), o);
  EndsWithTheTest end_link{link};
  const auto s = wait_status(link, [](const RelayStatus& s) { return s.retry_in_ms.has_value(); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, RelayState::unreachable);
  EXPECT_TRUE(s->detail.starts_with("Couldn't set up this PC's relay address: Disk error: ")) << s->detail;
  EXPECT_EQ(s->device_id, "");
  // A record that cannot be made stops the link before it contacts the relay, so this is not
  // counted as an attempt.
  EXPECT_EQ(s->attempts, 0u);
  // The first wait after a failure to make the record is the base delay.
  EXPECT_GE(*s->retry_in_ms, 15000u);
}

TEST(RelayLink, SelfSignedRelayIsRefusedBeforeAnyUpgrade) {
  const testing::TestCertificates certs = testing::make_test_certificates();
  // A self-signed certificate has no authority behind it that the link could know, so verification
  // has to fail during the TLS handshake.
  TestRelay relay(TestRelay::Tls{certs.self_signed.cert, certs.self_signed.key});
  LinkLibrary lib(relay.base());
  FakeToolLibrary tools;
  RelayOptions o = slow_retry_options();
  RelayHandle link = start_relay_link(new_bridge_state(lib.dir.path(), 0, tools.callback()), o);
  EndsWithTheTest end_link{link};
  const auto s = wait_status(link, [](const RelayStatus& s) { return s.attempts == 1; });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->detail, "Couldn't make a secure connection to the relay.");
  // The TCP connection did arrive, which shows that the refusal came from the TLS handshake and
  // not from an address that couldn't be reached.
  EXPECT_GE(relay.accepted_connections(), 1u);
  EXPECT_TRUE(relay.upgrades().empty());  // the credential never left
}

TEST(RelayLink, RelayWithATrustedCertificateConnects) {
  const testing::TestCertificates certs = testing::make_test_certificates();
  TempDir trust;
  const fs::path ca = trust.write("ca.pem", certs.ca_cert);
  // SSL_CERT_FILE is where OpenSSL looks for its default authorities. It has to be set before the
  // link starts, so that the test's own authority is known when the certificate is checked.
  testing::EnvGuard cert_file("SSL_CERT_FILE", ca.string());
  TestRelay relay(TestRelay::Tls{certs.server.cert, certs.server.key});
  LinkLibrary lib(relay.base());
  FakeToolLibrary tools;
  RelayHandle link = start_relay_link(new_bridge_state(lib.dir.path(), 0, tools.callback()), quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(relay.wait_opened(1));
  ASSERT_TRUE(wait_status(link, [](const RelayStatus& s) { return s.state == RelayState::connected; }));
  EXPECT_TRUE(relay.upgrades().at(0).valid);
  EXPECT_TRUE(relay.base().starts_with("https://localhost:"));
}

// The environment outranks the settings, so the variable has to be gone before the link starts;
// otherwise the saved address would never be looked at.
TEST(RelayLink, BaseFromTheLibrarySettings) {
  TestRelay relay;
  TempDir lib;
  ASSERT_TRUE(set_remote_enabled(lib.path(), true));
  // Loaded after remote access was switched on and then changed in one field, so that saving it
  // keeps the switch on.
  RemoteConfig config = *load_remote_config(lib.path());
  // The added slash has to be gone again in the status, which shows that the link uses the
  // normalised address.
  config.relay_base = relay.base() + "/";
  ASSERT_TRUE(save_remote_config(lib.path(), config));
  ::unsetenv("ULVANE_RELAY_BASE");
  FakeToolLibrary tools;
  RelayHandle link = start_relay_link(new_bridge_state(lib.path(), 0, tools.callback()), quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(relay.wait_opened(1));
  EXPECT_EQ(link.snapshot().base, relay.base());
}

TEST(RelayLink, SlowCallDoesNotHoldBackAQuickOne) {
  FakeLink f;
  // Delays the create call alone; a ping doesn't go to the tool library.
  f.tools.create_delay = 500ms;
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  const std::string auth = "Bearer " + f.lib.secret;
  f.relay.send(frame("slow", auth,
                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"idrel_create","arguments":{"title":"New"}}})"));
  f.relay.send(frame("quick", auth, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  const auto first = f.relay.next_message();
  const auto second = f.relay.next_message();
  ASSERT_TRUE(first && second);
  // The slow request was sent first, so this order shows that answers leave as they are ready. The
  // frame's id, not the order, ties an answer to its request.
  EXPECT_EQ(Json::parse(*first)["id"], "quick");
  EXPECT_EQ(Json::parse(*second)["id"], "slow");
  EXPECT_EQ(Json::parse(*second)["status"], 200);
}

TEST(RelayLink, AnswerOfADroppedConnectionIsNeverSent) {
  FakeLink f;
  // Long enough for the relay to close and the link to return, after at most 20 ms of waiting,
  // while the call is still running.
  f.tools.create_delay = 400ms;
  std::vector<AuditEntry> audited;
  std::mutex audit_mutex;
  // The hook captures the vector and the mutex by reference and may run beside the test's thread,
  // hence the lock. end_link is declared later and so stops the link before either of them is
  // destroyed.
  f.state->on_remote_access = [&](const AuditEntry& e) {
    std::lock_guard<std::mutex> guard(audit_mutex);
    audited.push_back(e);
  };
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  f.relay.send(frame("w", "Bearer " + f.lib.secret,
                     R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"idrel_create","arguments":{"title":"Late"}}})"));
  // The call has begun when the look-up by title reached the library.
  for (int i = 0; i < 5000 && f.tools.calls().empty(); ++i) std::this_thread::sleep_for(1ms);
  // The connection drops while the call is under way, so its answer belongs to a connection that
  // no longer exists.
  f.relay.close(1000);
  ASSERT_TRUE(f.relay.wait_opened(2));
  // The audit entry marks the end of the call; until it is there, silence on the new connection
  // would prove nothing.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard<std::mutex> guard(audit_mutex);
      if (!audited.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  {
    std::lock_guard<std::mutex> guard(audit_mutex);
    ASSERT_EQ(audited.size(), 1u);
    EXPECT_EQ(audited[0].tool, "idrel_create");
    EXPECT_EQ(audited[0].source, AuditSource::relay);
  }
  // Losing the connection doesn't cancel the work: the create call still reached the library.
  EXPECT_EQ(f.tools.calls().back().tool, "idrel_create");
  // The second connection is open by now, so an answer that was merely kept back would arrive on
  // it.
  EXPECT_FALSE(f.relay.next_message(300ms));
}

// The real road: a Backend on a temporary Library, a token from its store, the link and the relay.
TEST(RelayLink, RelayedRequestsReachTheLibrary) {
  TestRelay relay;
  LinkLibrary lib(relay.base());
  auto backend = std::make_shared<Backend>(lib.dir.path(), "ulvane-test", testing::fast_access_options());
  // The callback holds its own share of the backend, so the backend lives for as long as the state
  // can still call it.
  const ToolCallback call = [backend](const std::string& tool, const Json& args, const Caller& caller) {
    return backend->route_call(tool, args, caller);
  };
  // Made by a direct call, before the link starts, so that the relayed log entry has a target.
  // This call goes past the bridge and adds no line to the audit log counted below.
  ASSERT_TRUE(call("idrel_create", Json{{"title", "Alpha"}}, caller_new("Setup")));
  RelayHandle link = start_relay_link(new_bridge_state(lib.dir.path(), 0, call), quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(relay.wait_opened(1));
  const std::string auth = "Bearer " + lib.secret;

  relay.send(frame("log-1", auth,
                   R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"idrel_log","arguments":{"idrel":"Alpha","text":"came through the relay"}}})"));
  const auto logged = relay.next_message();
  ASSERT_TRUE(logged);
  const Json answer = Json::parse(*logged);
  // Parsing and writing the answer again gives the same text, so whitespace or another member
  // order in the frame would fail here.
  EXPECT_EQ(json_compact(answer), *logged);  // compact, members sorted
  EXPECT_EQ(answer["id"], "log-1");
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["headers"], (Json{{"content-type", "application/json"}}));
  // The body is JSON inside a string and needs a second parse. Its id 7 is the JSON-RPC one, apart
  // from the frame's "log-1".
  const Json rpc = Json::parse(answer["body"].get<std::string>());
  EXPECT_EQ(rpc["id"], 7);
  // A tool that fails still answers with status 200 and reports the failure in isError, so the
  // status check alone would miss it.
  EXPECT_EQ(rpc["result"]["isError"], false) << answer["body"];
  bool found = false;
  // The name of the log file isn't known to the test, so it looks through the whole folder.
  for (const auto& e : fs::directory_iterator(lib.dir / "projects/alpha/log")) {
    found = found || platform::read_file_bytes(e.path())->find("came through the relay") != std::string::npos;
  }
  EXPECT_TRUE(found);

  relay.send(frame("n", auth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  // A notification has no JSON-RPC answer, but the frame still needs one: status 202 with an empty
  // body, so that the relay can finish the request it holds open.
  EXPECT_EQ(relay.next_message(), R"({"body":"","headers":{},"id":"n","status":202,"t":"res"})");

  relay.send(frame("bad", "Bearer ulv_nope", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  const Json refused = Json::parse(*relay.next_message());
  EXPECT_EQ(refused["status"], 401);
  // The challenge names the Bearer scheme, as HTTP asks of a 401 answer.
  EXPECT_EQ(refused["headers"]["www-authenticate"], "Bearer realm=\"ulvane\"");

  // Not requests: no answer, and the connection stays.
  relay.send(R"({"t":"REQ","id":"x"})");
  // The id must be a string, so this frame is dropped although its type is right.
  relay.send(R"({"t":"req","id":5})");
  relay.send("PONG");
  relay.send(frame("after", auth, R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  // The next message is the answer to the valid ping, so none of the three frames before it got a
  // reply ahead of it.
  EXPECT_EQ(Json::parse(*relay.next_message())["id"], "after");
  EXPECT_EQ(relay.upgrades().size(), 1u);

  const std::string log = *platform::read_file_bytes(remote_audit_path(lib.dir.path()));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  // The four lines are for "log-1", "n", "bad" and "after". A refused token is recorded too; the
  // frames that were no requests are not.
  EXPECT_EQ(lines, 4u);
  std::size_t relay_lines = 0;
  for (std::size_t at = 0; (at = log.find("\"source\":\"relay\"", at)) != std::string::npos; ++at) ++relay_lines;
  // As many as there are lines, so each entry names the relay as its source.
  EXPECT_EQ(relay_lines, 4u);
  // The log may name the token's owner but must never hold the secret itself.
  EXPECT_EQ(log.find(lib.secret), std::string::npos);
  EXPECT_TRUE(link.stop_and_wait(5s));
}

TEST(RelayLink, InvalidSettingsAnswerRemoteOffThroughTheLink) {
  FakeLink f;
  RelayHandle link = start_relay_link(f.state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(f.relay.wait_opened(1));
  // The file is broken after the connection has opened, so the answer shows that settings are read
  // again later and not just at the start. Settings that don't parse count as remote off, so a
  // damaged file closes access.
  std::ofstream(remote_config_path(f.lib.dir.path()), std::ios::trunc) << "{ broken";
  f.relay.send(frame("x", "Bearer " + f.lib.secret, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  const Json answer = Json::parse(*f.relay.next_message());
  EXPECT_EQ(answer["status"], 503);
  EXPECT_EQ(Json::parse(answer["body"].get<std::string>())["error"]["message"], "Ulvane remote is off.");
}

// One state serves the endpoint and the link: a token's rate counts requests from both roads.
TEST(RelayLink, SharesItsStateWithTheEndpoint) {
  TestRelay relay;
  LinkLibrary lib(relay.base());
  RemoteConfig config = *load_remote_config(lib.dir.path());
  // One request per minute is enough to tell shared counting from separate: the first uses up the
  // limit, whichever road it takes.
  config.rate_per_minute = 1;
  ASSERT_TRUE(save_remote_config(lib.dir.path(), config));
  FakeToolLibrary tools;
  auto listener = bind_local_endpoint(lib.dir.path(), 0);
  ASSERT_TRUE(listener);
  // Port 0 lets the system pick a free port. The number is read here because the listener is moved
  // into the endpoint below, while the state and the request still need it.
  const std::uint16_t port = listener->port();
  auto state = new_bridge_state(lib.dir.path(), port, tools.callback());
  LocalEndpoint endpoint = serve_local_endpoint(std::move(*listener), state);
  // The endpoint and the link get the same state object; with one each, they would count the
  // token's requests apart.
  RelayHandle link = start_relay_link(state, quick_options());
  EndsWithTheTest end_link{link};
  ASSERT_TRUE(relay.wait_opened(1));

  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // 11 is how Beast writes HTTP/1.1.
  http::request<http::string_body> req(http::verb::post, "/mcp", 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::authorization, "Bearer " + lib.secret);
  req.body() = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Sets the content length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  // This request over the local endpoint is allowed and takes the token's whole allowance.
  EXPECT_EQ(res.result_int(), 200);

  relay.send(frame("second", "Bearer " + lib.secret, R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  const auto answer = relay.next_message();
  ASSERT_TRUE(answer);
  // The first request to come over the relay is already one too many, which can only be so if the
  // local request was counted with it.
  EXPECT_EQ(Json::parse(*answer)["status"], 429);
}

}  // namespace
}  // namespace ulvane
