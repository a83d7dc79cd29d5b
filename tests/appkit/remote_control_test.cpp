#include "appkit/remote_control.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <thread>

#include "appkit/app_command.hpp"
#include "appkit/app_fixture.hpp"
#include "appkit/app_start.hpp"
#include "bridge/relay_device.hpp"
#include "core/formats/library_layout.hpp"
#include "support/test_relay.hpp"

namespace ulvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The thread name by which the tests tell whether a link has really ended, which an empty relay
// slot alone doesn't show.
inline constexpr const char* kLinkThread = "ulvane-relay";

// One POST /mcp on its own connection; the answer's body.
std::string post_mcp(std::uint16_t port, const std::string& secret, const std::string& body) {
  // Everything here blocks, and failures throw. A call held inside the server therefore holds this
  // function too, so a test that needs both sides runs it on another thread.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Content-Length counts the body's bytes, and Connection: close fits a socket that serves a
  // single request.
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + secret +
                              "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  beast::flat_buffer buffer;
  http::response<http::string_body> r;
  http::read(socket, buffer, r);
  return r.body();
}

// The same text serves as the HTTP body at the endpoint and as the "body" field of a request sent
// through the relay.
std::string log_call(std::string_view idrel, std::string_view text) {
  return json_compact(Json{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", "idrel_log"}, {"arguments", {{"idrel", idrel}, {"text", text}}}}}});
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// A Library with remote access on at `port`, one token for the Idrel "site", and a test relay.
struct Remote {
  // Members are built in this order and destroyed in reverse. The relay must exist before
  // relay_base, whose initializer asks for its address, and the variable must be set before the
  // constructor body makes the core.
  testing::AppSandbox s;
  testing::TestRelay relay;
  testing::EnvGuard relay_base{"ULVANE_RELAY_BASE", relay.base()};
  std::shared_ptr<AppCore> core;
  std::string secret;

  // Creates the Idrels "site" and "other" but gives the token "site" alone, so a call on "other"
  // is refused for its target and not for its secret. Port 0 lets the system choose a free port.
  // Nothing is started here: a new Remote is enabled in its settings while its state is "Off".
  explicit Remote(std::uint16_t port = 0, AppCoreOptions options = testing::fast_app_options()) {
    core = s.app(std::move(options));
    EXPECT_EQ(core->backend->route_call("idrel_create", Json{{"title", "Site"}}, caller_new("Maker")).has_value(), true);
    EXPECT_EQ(core->backend->route_call("idrel_create", Json{{"title", "Other"}}, caller_new("Maker")).has_value(), true);
    tokens({"enable", "true"});
    set_port(port);
    secret = tokens({"create", "Grok Bot", "read-write", "--idrels", "site"})["secret"];
  }
  // A link given up on by a bounded wait still ends by itself; it must have before the process exits,
  // or the leak checker counts what it holds.
  ~Remote() {
    // Also runs after tests that have already stopped Remote or released the app, so a repeated
    // release must do no harm.
    app_release(*core);
    EXPECT_TRUE(testing::await_threads(kLinkThread, 0));
  }

  // Runs a helper program with the Library's path put before the given arguments, so {"enable",
  // "true"} becomes program, path, "enable", "true". Its first output line is the answer; no line,
  // or one that isn't JSON, gives null. It's a separate process, so its changes reach the app
  // through the Library on disk.
  Json tokens(std::vector<std::string> args) const {
    args.insert(args.begin(), {testing::test_program("remote_tokens"), s.lib.string()});
    testing::ChildProcess p(args);
    auto line = p.read_line();
    return line ? parse_json(*line).value_or(Json(nullptr)) : Json(nullptr);
  }
  // Loads the settings, changes the port and saves the rest as it was, so the enabled flag set
  // just before survives.
  void set_port(std::uint16_t port) const {
    RemoteConfig config = remote_config_or_default(s.lib);
    config.port = port;
    ASSERT_TRUE(save_remote_config(s.lib, config));
  }
  // The slots as one of the four states.
  std::string state() const {
    // All three locks are held together, so the slots are read as one moment and not in the middle
    // of a start or stop. Code that nests these mutexes must take them in this same order, or it
    // can deadlock with this. Combinations outside the four, such as an error with neither
    // service, come out as "broken".
    std::lock_guard r(core->relay_mutex);
    std::lock_guard b(core->bridge_mutex);
    std::lock_guard e(core->local_error_mutex);
    const bool endpoint = core->bridge.has_value(), link = core->relay.has_value(), error = core->local_error.has_value();
    if (!endpoint && !link && !error) return "Off";
    if (endpoint && link && !error) return "On";
    if (!endpoint && link && error) return "Relay only";
    if (endpoint && !link && !error) return "Endpoint only";
    return "broken";
  }
  // Keeps the order of recent_activity, which is oldest first.
  std::vector<Json> feed(std::string_view kind) const {
    std::vector<Json> out;
    for (const Json& e : recent_activity(*core)) {
      if (e.value("kind", "") == kind) out.push_back(e);
    }
    return out;
  }
};

TEST(RemoteControl, PortZeroServesOnTheBoundPortAndASecondStartBindsNothing) {
  Remote r(0);
  auto url = start_remote(r.core);
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("http://127.0.0.1:")) << *url;
  EXPECT_NE(port_of(*url), 0);
  const Json status = remote_status(*r.core);
  EXPECT_EQ(status["local_url"], *url);
  // The setting stays 0 while local_url carries the port really bound; the chosen port isn't
  // written back.
  EXPECT_EQ(status["port"], 0);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["local_error"], nullptr);
  EXPECT_EQ(library_status(*r.core)["bridge_url"], *url);
  EXPECT_EQ(r.state(), "On");
  // The link may still be connecting when start_remote returns. Without this wait the count of 1
  // below could be read too early.
  ASSERT_TRUE(r.relay.wait_upgrades(1));

  auto again = start_remote(r.core);
  EXPECT_EQ(again.value(), *url);
  EXPECT_EQ(r.state(), "On");
  EXPECT_EQ(r.relay.upgrades().size(), 1u);  // the running link was left alone

  stop_remote(*r.core);
  EXPECT_EQ(r.state(), "Off");
  EXPECT_EQ(remote_status(*r.core)["running"], false);
  stop_remote(*r.core);  // nothing runs: returns at once
}

TEST(RemoteControl, APortInUseOrAnInvalidFileLeavesTheRelayRunning) {
  asio::io_context ioc;
  // The acceptor takes a free port and keeps it for the whole test, so the endpoint's own bind to
  // it must fail.
  tcp::acceptor held(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = held.local_endpoint().port();
  Remote r(port);
  auto url = start_remote(r.core);
  ASSERT_TRUE(url);
  // A start that gets the relay link but no local address is still a success, told apart by its
  // empty URL.
  EXPECT_EQ(*url, "");
  Json status = remote_status(*r.core);
  EXPECT_EQ(status["local_error"],
            fmt::format("The local address 127.0.0.1:{} is in use by another program (often a second Ulvane server, "
                        "ulvane-mcp --http), so it's off. Remote still works through the relay. To get the local "
                        "address back, close that program, then turn Remote off and on.",
                        port));
  EXPECT_EQ(status["running"], false);
  // The status still names the configured address, though nothing of the app's listens there;
  // "running" is what tells the difference.
  EXPECT_EQ(status["local_url"], fmt::format("http://127.0.0.1:{}/mcp", port));
  EXPECT_EQ(r.state(), "Relay only");
  EXPECT_TRUE(r.relay.wait_upgrades(1));
  EXPECT_EQ(library_status(*r.core)["bridge_url"], nullptr);
  stop_remote(*r.core);

  // Written after the stop, so the next start has to read it. With unreadable settings the
  // endpoint counts as off, but a direct start_remote still brings up the link; app_start on such
  // a file starts nothing.
  r.s.box.tmp.write("lib/.ulvane/remote.json", "{ not json");
  ASSERT_TRUE(start_remote(r.core));
  EXPECT_EQ(remote_status(*r.core)["local_error"],
            "Couldn't start the local address: The remote bridge is off. Turn it on in Ulvane (Connect > Remote) "
            "first. Remote still works through the relay.");
  EXPECT_EQ(r.state(), "Relay only");
}

TEST(RemoteControl, CallsLandThroughTheAppsBackendAndRefusalsReachTheFeed) {
  Remote r(0);
  // Subscribed before the start, so neither refusal can happen before there is a receiver for it.
  auto rx = subscribe_activity(*r.core);
  const std::uint16_t port = port_of(start_remote(r.core).value());
  const std::string answer = post_mcp(port, r.secret, log_call("site", "from the endpoint"));
  EXPECT_NE(answer.find("\"isError\":false"), std::string::npos) << answer;
  EXPECT_NE(r.s.box.tmp.read("lib/projects/site/log/" + format_date_time(SystemClock().now(), "%Y-%m") + ".md")
                .find("from the endpoint"),
            std::string::npos);

  post_mcp(port, "ulv_" + std::string(48, '0'), log_call("site", "bad token"));
  // The link must be open at the relay before a request can be sent down it.
  ASSERT_TRUE(r.relay.wait_opened(1));
  // The secret is valid here, but "other" isn't on the token's list: that gives 403, where the
  // unknown secret above gives 401.
  r.relay.send(json_compact(Json{{"t", "req"}, {"id", "7"}, {"auth", "Bearer " + r.secret}, {"body", log_call("other", "off-list")}}));
  ASSERT_TRUE(r.relay.next_message(10s));
  std::vector<std::string> details;
  // Other kinds of event, such as one for the accepted call, may arrive in between and are
  // skipped. A missing refusal fails after 10 s instead of hanging. The order is fixed, because
  // the first refusal was answered before the second request was sent.
  while (details.size() < 2) {
    auto got = rx.receive_for(10s);
    ASSERT_TRUE(got && std::holds_alternative<Json>(*got));
    const Json& e = std::get<Json>(*got);
    if (e["kind"] == "remote") details.push_back(e["detail"]);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"refused (401)", "refused (403) via the relay"}));
  const auto ring = r.feed("remote");
  ASSERT_EQ(ring.size(), 2u);
  // The refused target came with a known token, so the entry carries that token's name; the
  // refused secret matches no token and is listed as "unknown device".
  EXPECT_EQ(ring[1]["bot"], "Grok Bot");
  EXPECT_EQ(ring[0]["bot"], "unknown device");
}

TEST(RemoteControl, StopWaitsForTheCallInFlight) {
  // "entered" tells the test that the call is inside the backend, and "go" lets it continue. These
  // are declared before r, so they outlive the core whose callback refers to them.
  std::promise<void> entered, go;
  std::shared_future<void> go_f = go.get_future().share();
  std::atomic<bool> hold{false};
  AppCoreOptions o = testing::fast_app_options();
  o.access.before_call = [&, go_f](std::string_view tool) {
    // exchange lets just one call through to the wait: a second set_value on the same promise
    // would throw. The flag is false until the endpoint runs, so nothing during setup is held.
    if (tool == "idrel_log" && hold.exchange(false)) {
      entered.set_value();
      go_f.wait();
    }
  };
  Remote r(0, std::move(o));
  const std::uint16_t port = port_of(start_remote(r.core).value());
  hold = true;
  auto call = std::async(std::launch::async, [&] { return post_mcp(port, r.secret, log_call("site", "held")); });
  // Stopping before the call has reached the backend would prove nothing about calls in flight.
  entered.get_future().wait();
  auto stopping = std::async(std::launch::async, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    stop_remote(*r.core);
    return std::chrono::steady_clock::now() - t0;
  });
  // Still waiting after 300 ms means the stop is held by the call. This must not be an ASSERT:
  // returning here would skip go.set_value(), and the destructors of the std::async futures would
  // then wait without end.
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);
  go.set_value();
  EXPECT_NE(call.get().find("\"isError\":false"), std::string::npos);
  stopping.get();
  EXPECT_EQ(r.state(), "Off");
}

TEST(RemoteControl, ARelayThatNeverAnswersTheCloseHoldsStopOnlyItsWait) {
  AppCoreOptions o = testing::fast_app_options();
  o.relay_wait = 300ms;
  // The link's own bound on the closing handshake, far beyond the app's wait.
  RelayOptions link = app_relay_options();
  link.connect_timeout = 60s;
  o.relay = link;
  Remote r(0, std::move(o));
  // Set before the start, so the link's connection is to a deaf relay from the outset.
  r.relay.deaf(true);
  ASSERT_TRUE(start_remote(r.core));
  ASSERT_TRUE(r.relay.wait_opened(1));
  // The relay sees the socket open before the link has finished its own side of the opening; a link stopped
  // before that has no connection whose close the deaf relay could hold.
  auto link_connected = [&] {
    // The slot may be emptied or replaced by a stop or start, so it's checked and read under its
    // mutex.
    std::lock_guard lk(r.core->relay_mutex);
    return r.core->relay && r.core->relay->snapshot().state == RelayState::connected;
  };
  // At most 1000 rounds of 10 ms, so about 10 s before the test gives up.
  for (int i = 0; i < 1000 && !link_connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(link_connected());
  const auto t0 = std::chrono::steady_clock::now();
  stop_relay(*r.core);
  // A link that closed promptly would let the stop return sooner than relay_wait. Reaching 300 ms
  // shows that the wait ran out, and the slot is emptied all the same.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_FALSE(r.core->relay.has_value());
  // Given up on, not ended: the link still waits for the relay's Close, then ends by itself. (Its
  // resolver's helper thread carries the link's name too.)
  EXPECT_GE(testing::threads_named(kLinkThread), 1);
  // The Close the link is waiting for. Without it the thread could live on until the 60 s bound.
  r.relay.close(1000);
  EXPECT_TRUE(testing::await_threads(kLinkThread, 0));
}

TEST(RemoteControl, NoRelayAddressMeansNothingStarts) {
  Remote r(0);
  // A directory in the file's place can be neither read nor written as a file, so making the relay
  // address ends in a disk error.
  fs::remove(r.s.lib / ".ulvane" / "relay.json");
  fs::create_directory(r.s.lib / ".ulvane" / "relay.json");
  {
    std::lock_guard lk(r.core->local_error_mutex);
    // Seeded to show that a start failing this early leaves the earlier error text in place.
    r.core->local_error = "kept";
  }
  auto started = start_remote(r.core);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Couldn't make this PC's relay address: Disk error: ")) << started.error();
  EXPECT_FALSE(r.core->bridge.has_value());
  EXPECT_FALSE(r.core->relay.has_value());
  EXPECT_EQ(remote_status(*r.core)["local_error"], "kept");
  EXPECT_EQ(r.relay.accepted_connections(), 0u);
  stop_remote(*r.core);
  // The seeded error alone would make the state "broken", so "Off" also shows that the stop
  // cleared it.
  EXPECT_EQ(r.state(), "Off");
}

TEST(RemoteControl, RotationInEachState) {
  // The switches are independent: hold_port gives the app a port already taken, so just the link
  // runs; confirm_at_relay lets the relay acknowledge the retirement; enabled_after is the flag in
  // the settings file when the rotation runs. "retired" is expected where the relay confirmed, and
  // link_after where remote was both running and still enabled.
  struct Case {
    const char* name;
    bool start;
    bool hold_port;
    bool confirm_at_relay;
    bool enabled_after;
    bool link_after;
    bool retired;
  };
  const std::vector<Case> cases = {
      {"off: no link is started", false, false, false, true, false, false},
      {"on, the relay confirms", true, false, true, true, true, true},
      {"relay only starts the link again", true, true, false, true, true, false},
      {"off in the file: the link stays stopped", true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    tcp::acceptor held(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    Remote r(c.hold_port ? held.local_endpoint().port() : 0);
    if (c.start) {
      ASSERT_TRUE(start_remote(r.core));
      ASSERT_TRUE(r.relay.wait_opened(1));
    }
    // There may be no device yet when nothing was started; the rotation then reports a null old
    // id.
    const auto old = read_relay_device(r.s.lib);
    // Changes the file while the services still run, so the rotation must go by the setting and
    // not by what happens to be running.
    if (!c.enabled_after) r.tokens({"enable", "false"});
    std::thread confirm;
    if (c.confirm_at_relay) {
      // The rotation reports the relay's answer in its result, so the answer must come from
      // another thread while the rotation waits. Close code 4010 in reply to the retire message
      // counts as the confirmation.
      confirm = std::thread([&] {
        auto msg = r.relay.next_message(10s);
        if (msg && *msg == R"({"t":"retire"})") r.relay.close(4010);
      });
    }
    auto rotated = remote_rotate_device(r.core);
    // Joined before the ASSERT: returning with a joinable std::thread would end the process
    // through std::terminate.
    if (confirm.joinable()) confirm.join();
    ASSERT_TRUE(rotated) << rotated.error();
    const Json& info = (*rotated)["rotated"];
    EXPECT_EQ(info["retired_at_relay"], c.retired);
    EXPECT_EQ(info["old_device_id"], old ? Json(old->device_id) : Json(nullptr));
    const auto fresh = read_relay_device(r.s.lib);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(info["new_device_id"], fresh->device_id);
    EXPECT_EQ(info["note"], std::string(kRotatedNote));
    EXPECT_EQ(r.core->relay.has_value(), c.link_after);
    EXPECT_NE(r.state(), "broken");
    EXPECT_EQ((*rotated)["relay"]["state"] == "off", !c.link_after);
    if (c.link_after) {
      // The upgrade made before the rotation counts too, so a restarted link is the second one and
      // the last in the list.
      ASSERT_TRUE(r.relay.wait_upgrades(c.start ? 2 : 1));
      EXPECT_NE(r.relay.upgrades().back().target.find(fresh->device_id), std::string::npos);
    }
    // The added "rotated" key must stand in its alphabetical place among the status keys, between
    // "relay" and "running".
    const std::string keys = json_compact(*rotated);
    EXPECT_LT(keys.find("\"relay\""), keys.find("\"rotated\""));
    EXPECT_LT(keys.find("\"rotated\""), keys.find("\"running\""));
  }
}

TEST(RemoteControl, StartAndStopRacingEndInOneOfTheFourStates) {
  Remote r(0);
  for (int round = 0; round < 5; ++round) {
    // Both run at once, and a round may begin with Remote still on from the one before. Whichever
    // finishes last decides between "On" and "Off". "Relay only" isn't accepted, since port 0
    // leaves no fixed port to be in use, and a half-done start or stop would show as another
    // state.
    std::thread on([&] { (void)start_remote(r.core); });
    std::thread off([&] { stop_remote(*r.core); });
    on.join();
    off.join();
    const std::string state = r.state();
    EXPECT_TRUE(state == "On" || state == "Off") << state;
  }
  stop_remote(*r.core);
  EXPECT_EQ(r.state(), "Off");
}

TEST(RemoteControl, AppStartTurnsRemoteOnByEnabledAloneAndReleaseTurnsItOff) {
  struct Case {
    const char* name;
    const char* file;  // remote.json's text, or null for the settings below
    bool enabled;
    bool paused;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"enabled", nullptr, true, false, "On"},
      {"enabled and paused", nullptr, true, true, "On"},
      {"disabled", nullptr, false, false, "Off"},
      {"invalid file", "{ not json", true, false, "Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Remote r(0);
    if (c.file) {
      r.s.box.tmp.write("lib/.ulvane/remote.json", c.file);
    } else {
      // Built on the saved settings, so just the two flags under test change.
      RemoteConfig config = remote_config_or_default(r.s.lib);
      config.enabled = c.enabled;
      config.paused = c.paused;
      ASSERT_TRUE(save_remote_config(r.s.lib, config));
    }
    // A paused Library still starts both services: pausing and enabling are separate flags, and
    // the start looks at enabled. Unreadable settings count as not enabled.
    const Json status = app_start(r.core);
    EXPECT_EQ(r.state(), c.state);
    EXPECT_EQ(status["mode"], "local");
    if (std::string_view(c.state) == "On") {
      EXPECT_EQ(status["bridge_url"], remote_status(*r.core)["local_url"]);
      EXPECT_EQ(remote_status(*r.core)["paused"], c.paused);
      ASSERT_TRUE(r.relay.wait_upgrades(1));
    } else {
      EXPECT_EQ(status["bridge_url"], nullptr);
    }
    app_release(*r.core);
    EXPECT_EQ(r.state(), "Off");
    // Releasing closes the Library as well as Remote, so the mode goes from "local" to "closed".
    EXPECT_EQ(library_status(*r.core)["mode"], "closed");
  }
}

TEST(RemoteControl, StatusKeysAndDefaults) {
  testing::AppSandbox s;
  auto core = s.app();
  const Json status = remote_status(*core);
  // Compares the compact text, not single values, so the alphabetical key order is pinned along
  // with the defaults of a Library without remote settings.
  EXPECT_TRUE(json_compact(status).starts_with(
      R"({"enabled":false,"local_error":null,"local_url":"http://127.0.0.1:47800/mcp","max_body_bytes":262144,"paused":false,"port":47800,)"))
      << json_compact(status);
  EXPECT_EQ(status["public_url"], nullptr);
  EXPECT_EQ(status["relay"]["state"], "off");
  EXPECT_EQ(status["relay"]["detail"], "Remote is off.");
  EXPECT_EQ(status["rate_per_minute"], 120);
  EXPECT_EQ(status["tokens"], Json::array());
}

// The page's operations over the running services: only a JSON true turns remote access on, off
// clears the local error, a pause needs a JSON false to lift.
TEST(RemoteOps, EnableAndPauseReadTheirSwitchesAndAnswerTheStatus) {
  Remote r(0);
  const auto op = [&](const char* name, Json args) { return app_command(*r.core, name, args); };
  // The object stands for a missing "on" and is sent as empty arguments. The constructor left
  // remote access enabled, so the first round shows that a value other than true switches it off
  // and doesn't leave it alone.
  for (const Json& on : {Json("true"), Json(1), Json(nullptr), Json::object()}) {
    auto off = op("remote_enable", on.is_object() ? Json::object() : Json{{"on", on}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ((*off)["enabled"], false) << on;
    EXPECT_EQ(r.state(), "Off") << on;
  }
  auto on = op("remote_enable", Json{{"on", true}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["enabled"], true);
  EXPECT_EQ((*on)["running"], true);
  EXPECT_EQ(remote_config_or_default(r.s.lib).enabled, true);
  EXPECT_EQ(r.state(), "On");
  EXPECT_TRUE(r.relay.wait_upgrades(1));

  struct PauseCase {
    Json args;
    bool paused;
  };
  // The order matters: the first false lifts the pause, so the text "false" after it has to set
  // the pause anew, and the last false lifts that one too.
  for (const PauseCase& c : {PauseCase{Json::object(), true}, PauseCase{Json{{"paused", nullptr}}, true},
                             PauseCase{Json{{"paused", false}}, false}, PauseCase{Json{{"paused", "false"}}, true},
                             PauseCase{Json{{"paused", false}}, false}}) {
    auto got = op("remote_pause", c.args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["paused"], c.paused) << c.args;
    EXPECT_EQ(remote_config_or_default(r.s.lib).paused, c.paused) << c.args;
    EXPECT_EQ(r.state(), "On");  // pausing stops nothing
  }
  auto off = op("remote_enable", Json{{"on", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["running"], false);
  EXPECT_EQ((*off)["local_error"], nullptr);
  EXPECT_EQ(r.state(), "Off");
}

TEST(RemoteOps, APortInUseIsNoFailureAndOffClearsItsText) {
  asio::io_context ioc;
  tcp::acceptor held(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Remote r(held.local_endpoint().port());
  auto on = app_command(*r.core, "remote_enable", Json{{"on", true}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["enabled"], true);
  // "running" speaks of the local address alone; the link is up at the relay, as the wait below
  // shows.
  EXPECT_EQ((*on)["running"], false);
  EXPECT_TRUE((*on)["local_error"].get<std::string>().starts_with(
      fmt::format("The local address 127.0.0.1:{} is in use", held.local_endpoint().port())));
  EXPECT_TRUE(r.relay.wait_upgrades(1));
  auto off = app_command(*r.core, "remote_enable", Json{{"on", false}});
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["local_error"], nullptr);
}

TEST(RemoteOps, AnUnreadableSettingsFileChangesNothing) {
  Remote r(0);
  r.s.box.tmp.write("lib/.ulvane/remote.json", "{ not json");
  for (const char* name : {"remote_enable", "remote_pause"}) {
    // One set of arguments serves both operations: remote_enable has its "on" and remote_pause its
    // "paused".
    auto got = app_command(*r.core, name, Json{{"on", true}, {"paused", true}});
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(got.error().starts_with("Ulvane's remote settings file ")) << got.error();
    EXPECT_EQ(r.state(), "Off") << name;
  }
  // Neither operation may replace a file it can't read with defaults, as that would lose what the
  // user had in it.
  EXPECT_EQ(r.s.box.tmp.read("lib/.ulvane/remote.json"), "{ not json");
}

TEST(RemoteOps, RotationNeedsTheConfirmFlag) {
  Remote r(0);
  const auto before = read_relay_device(r.s.lib);
  // As with "on", a text or a number isn't taken for true.
  for (const Json& confirm : {Json("true"), Json(1), Json(nullptr)}) {
    EXPECT_EQ(app_command(*r.core, "remote_rotate_device", Json{{"confirm", confirm}}),
              std::unexpected(std::string("Rotating the address breaks the URL every bot has now. Confirm to go ahead.")));
  }
  const auto unchanged = read_relay_device(r.s.lib);
  // Nothing has been started, so there may be no device at all; then the refused calls must not
  // have made one either.
  ASSERT_EQ(before.has_value(), unchanged.has_value());
  if (before) {
    EXPECT_EQ(before->device_id, unchanged->device_id);
  }

  // Off: a new address, nothing retired at the relay, no link started.
  auto rotated = app_command(*r.core, "remote_rotate_device", Json{{"confirm", true}});
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_EQ((*rotated)["rotated"]["retired_at_relay"], false);
  EXPECT_EQ((*rotated)["rotated"]["note"], std::string(kRotatedNote));
  EXPECT_EQ((*rotated)["rotated"]["new_device_id"], read_relay_device(r.s.lib)->device_id);
  // Rotating leaves the enabled setting alone, and being enabled isn't enough to start a link that
  // wasn't running.
  EXPECT_EQ((*rotated)["enabled"], true);
  EXPECT_EQ(r.state(), "Off");
}

TEST(RemoteOps, BotSnippetsCarryTheAddressOnlyWhileRemoteRuns) {
  Remote r(0);
  auto off = app_command(*r.core, "bot_snippets", Json{{"name", "Grok Bot"}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["has_url"], false);
  EXPECT_EQ((*off)["placeholder"], "<TOKEN>");
  EXPECT_NE((*off)["connector"].get<std::string>().find("<SERVER_URL>"), std::string::npos);
  // No "can_create" was given, and its absence reads as allowed.
  EXPECT_NE((*off)["connector"].get<std::string>().find("it can create new Idrels"), std::string::npos);
  EXPECT_EQ(app_command(*r.core, "bot_snippets", Json{{"scope", "read-only"}}), std::unexpected(std::string("'name' is missing.")));

  ASSERT_TRUE(app_command(*r.core, "remote_enable", Json{{"on", true}}));
  const std::string public_url = remote_status(*r.core)["public_url"].get<std::string>();
  // The number in the list is no Idrel id, yet it doesn't make the request fail.
  auto on = app_command(*r.core, "bot_snippets", Json{{"name", "Grok Bot"}, {"can_create", false}, {"idrels", Json::array({"site", 3})}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["has_url"], true);
  EXPECT_NE((*on)["connector"].get<std::string>().find(public_url), std::string::npos);
  EXPECT_NE((*on)["connector"].get<std::string>().find("it can't create Idrels"), std::string::npos);
  EXPECT_EQ((*on)["connector"].get<std::string>().find("<SERVER_URL>"), std::string::npos);

  // The setup prompts' connector text reads the same status.
  auto prompts = app_command(*r.core, "setup_prompts", Json::object());
  ASSERT_TRUE(prompts) << prompts.error();
  // "url" holds the whole connector text and not a bare address, so the address is searched for
  // inside it. It is null while Remote is off.
  ASSERT_TRUE((*prompts)["url"].is_string());
  EXPECT_NE((*prompts)["url"].get<std::string>().find(public_url), std::string::npos);
}

}  // namespace
}  // namespace ulvane
