/*
 * Runs update checks against a local HTTPS server and compares what the caller, the events and the
 * log each say about the result. A test usually sets the server's reply for the manifest path,
 * builds an UpdateService on a FakeHost that records events and log lines, and calls
 * check_for_update. Its second argument makes the check quiet, which changes how a failure is
 * shown. The service keeps its phase and finding between calls, so tests that need a clean start
 * build a new one. The environment switches are tested through a lookup function alone, and the
 * delayed check through the lifetime of its timer.
 */
#include <thread>

#include <gtest/gtest.h>

#include "update/update_service.hpp"
#include "update_world.hpp"

namespace ulvane::update {
namespace {

using testing::check_text;
using testing::FakeHost;
using testing::kInsecureText;
using testing::kOfflineText;
using testing::kUnavailableText;
using testing::kManifestPath;
using testing::TestReply;
using testing::UpdateWorld;

// Typed as Json so that it can be compared with a status field and also fill the Json members of
// the case tables.
const Json kNull = nullptr;

TEST(UpdateStatus, BeforeAnyCheckIsIdleWithEveryKey) {
  UpdateWorld w;
  FakeHost host;
  w.set_env("ULVANE_UPDATE_DRY_RUN", "1");
  UpdateService app(host, w.options());
  const Json s = update_status(app);
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_EQ(s["current"], "0.9.5");
  for (const char* k : {"version", "notes", "date", "error", "progress", "checked_at"}) EXPECT_EQ(s[k], kNull) << k;
  EXPECT_EQ(s["keep_note"], std::string(kKeepNote));
  EXPECT_EQ(s["dry_run"], true);
  EXPECT_TRUE(s["mcp_running"].is_number_unsigned());
  // phase and current, the six null keys, keep_note, dry_run and mcp_running make 11. A key added
  // to the status must be added to this test too.
  EXPECT_EQ(s.size(), 11u);
  EXPECT_TRUE(host.events_copy().empty());
}

// One reply of the server and all that must follow from it. error, version and date are Json
// because each can be a text or null; logs is the complete list, so an empty one means that
// nothing may be logged.
struct CheckCase {
  const char* name;
  TestReply reply;
  const char* phase;
  Json error;
  Json version;
  Json date;
  std::vector<std::string> logs;
};

TEST(CheckForUpdate, AnswerGivesPhaseErrorVersionDateLogAndThreeEvents) {
  UpdateWorld w;
  const std::string url = w.server.url("/pkg");
  // The default date falls on 2026-12-20 both as written and in UTC, where it is 09:00, so the
  // expected day is the same either way.
  const auto m = [&](const char* v, const char* date = "2026-12-20T10:00:00+01:00") {
    return UpdateWorld::manifest(v, url, "c2ln", date);
  };
  // 2 << 20 is 2097152 bytes, twice the limit of 1048576 named in the expected log line. The JSON
  // built around these spaces is well formed, so it is the size that makes that case fail.
  const std::string big(2 << 20, ' ');
  // The running version is 0.9.5. Pre-releases sort before their release, so 0.9.6-rc.1 is newer
  // and offered while 0.9.5-beta is older and not. 30 February doesn't exist, and such a date
  // costs only the date: the update is still offered, with date null.
  const std::vector<CheckCase> cases = {
      {"newer", {200, m("0.9.6")}, "available", kNull, "0.9.6", "2026-12-20", {"update: 0.9.6 is available"}},
      {"newer pre-release of a later patch", {200, m("0.9.6-rc.1")}, "available", kNull, "0.9.6-rc.1", "2026-12-20", {"update: 0.9.6-rc.1 is available"}},
      {"same", {200, m("0.9.5")}, "none", kNull, kNull, kNull, {}},
      {"older", {200, m("0.9.4")}, "none", kNull, kNull, kNull, {}},
      {"pre-release of ours", {200, m("0.9.5-beta")}, "none", kNull, kNull, kNull, {}},
      {"no content", {204, ""}, "none", kNull, kNull, kNull, {}},
      {"not found", {404, "no"}, "unavailable", kUnavailableText, kNull, kNull, {"update check: update server answered status 404"}},
      {"server error", {500, "oops"}, "error", check_text("no update has been published there yet"), kNull, kNull, {"update check: update server answered status 500"}},
      {"bad JSON", {200, "{\"version\": "}, "error", check_text("the update information couldn't be read"), kNull, kNull, {}},
      {"no platform", {200, R"({"version":"0.9.6","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})"},
       "unavailable", kUnavailableText, kNull, kNull, {"update check: platform linux-x86_64 not found in the release manifest"}},
      {"2 MiB", {200, "{\"version\":\"0.9.6\",\"x\":\"" + big + "\"}"}, "error",
       check_text("the update information couldn't be read"), kNull, kNull,
       {"update check: the release manifest is larger than the limit of 1048576 bytes"}},
      {"bad pub_date", {200, m("0.9.6", "2026-02-30T10:00:00Z")}, "available", kNull, "0.9.6", kNull, {"update: 0.9.6 is available"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.route(kManifestPath, c.reply);
    // A new host and service for each case, so no finding, event or log line carries over from the
    // one before; only the server is shared.
    FakeHost host;
    UpdateService app(host, w.options());
    const Json s = check_for_update(app, false);
    EXPECT_EQ(s["phase"], c.phase);
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["version"], c.version);
    EXPECT_EQ(s["date"], c.date);
    EXPECT_TRUE(s["checked_at"].is_string());
    // The parser's own message follows the fixed start of this log line, so only the start is
    // compared and the table's logs entry is not used.
    if (std::string(c.name) == "bad JSON") {
      ASSERT_EQ(host.logs_copy().size(), 1u);
      EXPECT_TRUE(host.logs_copy()[0].starts_with("update check: the release manifest is not valid JSON"))
          << host.logs_copy()[0];
    } else {
      EXPECT_EQ(host.logs_copy(), c.logs);
    }
    const auto ev = host.events_copy();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["phase"], "checking");
    EXPECT_EQ(ev[1]["phase"], "checking");
    // The last event equals the returned status in every field, so a listener and the caller end
    // up with the same picture.
    EXPECT_EQ(ev[2], s);
  }
}

TEST(CheckForUpdate, QuietFailureKeepsAnEarlierFindingAndUserFailureShowsIt) {
  UpdateWorld w;
  w.route(kManifestPath, {200, UpdateWorld::manifest("0.9.6", w.server.url("/p"), "c2ln")});
  FakeHost host;
  UpdateService app(host, w.options());
  EXPECT_EQ(check_for_update(app, false)["phase"], "available");

  TestReply dropped;
  // Names a version other than the one already found, so the checks below would notice if anything
  // of this broken reply were taken over.
  dropped.body = "{\"version\":\"0.9.7\"}";
  dropped.close_after = 3;
  w.route(kManifestPath, dropped);
  // A quiet failure leaves the status as it was, with error still null, and shows only in the log
  // under its own prefix.
  Json s = check_for_update(app, true);
  EXPECT_EQ(s["phase"], "available");
  EXPECT_EQ(s["version"], "0.9.6");
  EXPECT_EQ(s["error"], kNull);
  EXPECT_TRUE(host.logs_copy().back().starts_with("update check (quiet): ")) << host.logs_copy().back();

  // The same failure in a check the user asked for sets the error, yet the phase stays available,
  // so the earlier finding can still be installed.
  s = check_for_update(app, false);
  EXPECT_EQ(s["phase"], "available");
  EXPECT_EQ(s["error"], kOfflineText);
  EXPECT_TRUE(host.logs_copy().back().starts_with("update check: ")) << host.logs_copy().back();

  // Found, then nothing: the finding is dropped and the install has nothing to do.
  w.route(kManifestPath, {204, ""});
  // Being quiet holds back failures only. A 204 is a valid answer, so it replaces the finding even
  // in a quiet check.
  s = check_for_update(app, true);
  EXPECT_EQ(s["phase"], "none");
  EXPECT_EQ(s["version"], kNull);
  EXPECT_EQ(install_update(app).error(), "Check for an update first.");
}

TEST(CheckForUpdate, BusyPhasesReturnTheStatusAndStartNothing) {
  UpdateWorld w;
  w.route(kManifestPath, {204, ""});
  for (UpdatePhase busy : {UpdatePhase::checking, UpdatePhase::downloading, UpdatePhase::installing}) {
    FakeHost host;
    UpdateService app(host, w.options());
    {
      // The phase is set by hand under the lock that guards it, with no real work behind it. The
      // block releases the lock before check_for_update looks at the phase on this same thread.
      std::lock_guard l(app.upd.mu);
      app.upd.f.phase = busy;
    }
    EXPECT_EQ(check_for_update(app, false)["phase"], phase_name(busy));
    EXPECT_TRUE(host.events_copy().empty());
  }
  // Counted over all three phases. The route above would have answered, so zero means that no
  // request was sent.
  EXPECT_EQ(w.server.requests(), 0);
}

TEST(CheckForUpdate, TwoChecksTogetherMakeOneRequest) {
  UpdateWorld w;
  TestReply slow{200, UpdateWorld::manifest("0.9.6", w.server.url("/p"), "c2ln")};
  // Sending the body in small pieces with pauses keeps the first check under way long enough for
  // the second call to meet it. A body of 160 bytes would take about ten pieces, or some 200 ms.
  slow.trickle_bytes = 16;
  slow.trickle_every = std::chrono::milliseconds(20);
  w.route(kManifestPath, slow);
  FakeHost host;
  UpdateService app(host, w.options());
  std::thread first([&] { check_for_update(app, false); });
  while (host.events_copy().empty()) std::this_thread::yield();
  // The first event has arrived, so the other thread is already in its checking phase. This call
  // returns that phase instead of waiting for the result.
  EXPECT_EQ(check_for_update(app, false)["phase"], "checking");
  first.join();
  EXPECT_EQ(w.server.requests(kManifestPath), 1);
  EXPECT_EQ(update_status(app)["phase"], "available");
}

// One value of ULVANE_UPDATE_URL and its outcome. No value means the variable is unset, which is
// kept apart from a blank one.
struct UrlCase {
  const char* name;
  std::optional<std::string> value;
  const char* target;  // the path the server sees, or null when nothing may reach it
  const char* phase;
  Json error;
  const char* log_start;  // the log line's start, or null when nothing is logged
};

TEST(CheckForUpdate, UpdateUrlOverride) {
  UpdateWorld w;
  w.route(kManifestPath, {204, ""});
  w.route("/alt.json", {204, ""});
  const std::string port = std::to_string(w.server.port());
  const std::string somehow = check_text("something went wrong while checking");
  // Blank and non-UTF-8 values count as unset and lead to the usual address, while spaces around a
  // good one are trimmed. Plain http is refused by two different rules, as the log lines show: one
  // for other hosts, one for this PC. The user sees the same text for both. An address that is set
  // but unusable is an error and doesn't fall back to the usual one.
  const std::vector<UrlCase> cases = {
      {"unset", std::nullopt, kManifestPath, "none", kNull, nullptr},
      {"blank", "  \t ", kManifestPath, "none", kNull, nullptr},
      {"https", " https://127.0.0.1:" + port + "/alt.json ", "/alt.json", "none", kNull, nullptr},
      {"http to this PC", "http://127.0.0.1:" + port + "/alt.json", nullptr, "error", kInsecureText,
       "update check: the update address is not https; insecure transport is refused"},
      {"http elsewhere", "http://updates.example/alt.json", nullptr, "error", kInsecureText,
       "update check: Plain http is only allowed to this PC (127.0.0.1); use https."},
      {"user name", "https://me@127.0.0.1:" + port + "/alt.json", nullptr, "error", somehow,
       "update check: The update URL can't carry a user name or password."},
      {"not UTF-8", "https://127.0.0.1:" + port + "/alt\xff.json", kManifestPath, "none", kNull, nullptr},
      {"bad", "https://[::1", nullptr, "error", somehow, "update check: bad ULVANE_UPDATE_URL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.set_env("ULVANE_UPDATE_URL", c.value);
    // The server and its counters are shared by all cases, so each case is judged by the
    // difference from these starting values.
    const int before_main = w.server.requests(kManifestPath), before_alt = w.server.requests("/alt.json");
    FakeHost host;
    UpdateService app(host, w.options());
    const Json s = check_for_update(app, false);
    EXPECT_EQ(s["phase"], c.phase);
    EXPECT_EQ(s["error"], c.error);
    const auto logs = host.logs_copy();
    if (c.log_start) {
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_TRUE(logs[0].starts_with(c.log_start)) << logs[0];
    } else {
      EXPECT_TRUE(logs.empty());
    }
    const int main_hits = w.server.requests(kManifestPath) - before_main;
    const int alt_hits = w.server.requests("/alt.json") - before_alt;
    // With a null target both differences must be 0: the refusal comes before any request. For
    // "/alt.json" the usual path must see 0 and the other one 1.
    EXPECT_EQ(main_hits, c.target && std::string(c.target) == kManifestPath ? 1 : 0);
    EXPECT_EQ(alt_hits, c.target && std::string(c.target) == "/alt.json" ? 1 : 0);
  }
}

TEST(CheckForUpdate, CertificateOutsideTheTestCaIsRefusedBeforeAnythingIsServed) {
  int served = 0;
  testing::HttpsTestServer stranger(
      [&](const std::string&) {
        ++served;
        return TestReply{204, ""};
      },
      true);
  UpdateWorld w;
  FakeHost host;
  auto o = w.options();
  // Only the address changes; the other options stay those that work with the world's own server.
  o.endpoint = stranger.url(kManifestPath);
  UpdateService app(host, o);
  const Json s = check_for_update(app, false);
  EXPECT_EQ(s["phase"], "error");
  EXPECT_TRUE(host.logs_copy().back().find("certificate") != std::string::npos) << host.logs_copy().back();
  // Neither the handler nor the request counter moved, so the connection ended before an HTTP
  // request came through.
  EXPECT_EQ(served, 0);
  EXPECT_EQ(stranger.requests(), 0);
}

TEST(CheckForUpdate, RedirectToPlainHttpIsRefused) {
  UpdateWorld w;
  // The first address is https, so the insecure error can only come from the Location of this
  // redirect.
  w.route(kManifestPath, {302, "", {{"Location", "http://127.0.0.1:" + std::to_string(w.server.port()) + "/x"}}});
  FakeHost host;
  UpdateService app(host, w.options());
  const Json s = check_for_update(app, false);
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["error"], kInsecureText);
}

TEST(UpdateSwitches, DemoAndDryRunVariables) {
  std::map<std::string, std::string> env;
  // Reads the map by reference, so each change to env shows in the next call and the real
  // environment is left alone.
  const platform::EnvLookup lookup = [&](const char* n) -> std::optional<std::string> {
    const auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  struct DemoCase {
    bool demo;
    std::optional<std::string> url;
    bool enabled;
  };
  // Outside the demo updates are on whatever the address. In the demo they need a usable one:
  // blank and non-UTF-8 values count as none, as they do in the check itself.
  for (const DemoCase& c : std::vector<DemoCase>{{false, std::nullopt, true},
                                                 {false, " ", true},
                                                 {true, std::nullopt, false},
                                                 {true, " \t", false},
                                                 {true, "", false},
                                                 {true, "\xff", false},
                                                 {true, "https://u.example/l.json", true}}) {
    env.clear();
    if (c.url) env["ULVANE_UPDATE_URL"] = *c.url;
    EXPECT_EQ(updates_enabled(c.demo, lookup), c.enabled) << c.demo << " " << c.url.value_or("<unset>");
  }
  // Only the exact text "1" turns the dry run on. Nothing is trimmed here, unlike the update
  // address, so " 1" leaves it off.
  for (const auto& [value, dry] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"1", true}, {"true", false}, {"yes", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}}) {
    env.clear();
    if (value) env["ULVANE_UPDATE_DRY_RUN"] = *value;
    EXPECT_EQ(update_dry_run(lookup), dry) << value.value_or("<unset>");
  }
}

TEST(UpdateCheckTimer, ChecksQuietlyOnceAfterTheDelayAndCancelsBeforeIt) {
  UpdateWorld w;
  TestReply dropped;
  dropped.body = "x";
  // The reply breaks off at once, so the check fails and leaves a log line whose prefix shows that
  // the timer asked quietly.
  dropped.close_after = 0;
  w.route(kManifestPath, dropped);
  {
    FakeHost host;
    auto o = w.options();
    o.check_delay = std::chrono::milliseconds(10);
    UpdateService app(host, o);
    {
      // The timer must live until the check has sent its three events, because leaving the scope
      // cancels a check that hasn't begun.
      auto timer = update_check_timer(app);
      while (host.events_copy().size() < 3) std::this_thread::yield();
    }
    ASSERT_FALSE(host.logs_copy().empty());
    EXPECT_TRUE(host.logs_copy()[0].starts_with("update check (quiet): "));
  }
  {
    FakeHost host;
    auto o = w.options();
    // Far longer than any test run: if destroying the timer waited for the delay instead of
    // cancelling it, the test would hang here.
    o.check_delay = std::chrono::hours(1);
    UpdateService app(host, o);
    { auto timer = update_check_timer(app); }
    EXPECT_TRUE(host.events_copy().empty());
  }
  // Covers both blocks: one request from the first timer, which doesn't repeat, and none from the
  // cancelled one.
  EXPECT_EQ(w.server.requests(kManifestPath), 1);
}

}  // namespace
}  // namespace ulvane::update
