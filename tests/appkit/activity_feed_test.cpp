/*
 * Checks how bot activity turns into JSON events and who gets to see them. Engine records go
 * through `activity_event` and refused remote requests through `remote_event`; `publish_activity`
 * then offers an event to a bounded ring, read back with `recent_activity`, and to a channel, read
 * by the receivers of `subscribe_activity`. The ring filters and the channel doesn't, so the two
 * can differ. The filter and the conversions are tested on plain values; the two publishing tests
 * start a core.
 */
#include "appkit/activity_feed.hpp"

#include <gtest/gtest.h>

#include "appkit/app_core.hpp"

namespace ulvane {
namespace {

// Two kinds of event stay out of the ring: a "read" whose bot is exactly "Ulvane app", and those
// of a bot whose name begins with "Ulvane Connect Test". So "Ulvane Connect Test 2" is dropped,
// "Ulvane Connect Tes" is kept, and "ulvane app" in other case counts as another bot. An event of
// an odd shape (a numeric bot, an array, null) is kept, not refused.
TEST(ActivityFeed, RecordKeepsWhatTheListShows) {
  struct Case {
    const char* name;
    Json event;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"the app's read", {{"bot", "Ulvane app"}, {"kind", "read"}}, false},
      {"the app's write", {{"bot", "Ulvane app"}, {"kind", "write"}}, true},
      {"the app's name in other case", {{"bot", "ulvane app"}, {"kind", "read"}}, true},
      {"a bot's read", {{"bot", "Cursor"}, {"kind", "read"}}, true},
      {"connection test", {{"bot", "Ulvane Connect Test"}, {"kind", "write"}}, false},
      {"connection test with more", {{"bot", "Ulvane Connect Test 2"}, {"kind", "ping"}}, false},
      {"connection test cut short", {{"bot", "Ulvane Connect Tes"}, {"kind", "ping"}}, true},
      {"bot not a string", {{"bot", 5}, {"kind", "read"}}, true},
      {"not an object", Json::array({"Ulvane app", "read"}), true},
      {"null", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityRing ring;
    record_activity(ring, c.event);
    ASSERT_EQ(ring.events.size(), c.kept ? 1u : 0u);
    // `front()` of an empty ring is undefined, so the event is compared only where one is
    // expected; the size check has already ended the test on a mismatch.
    if (c.kept) {
      EXPECT_EQ(ring.events.front(), c.event);
    }
  }
}

TEST(ActivityFeed, TheRingHoldsTheNewest200) {
  ActivityRing ring;
  // Events 0 to 200 are one more than fits: adding 200 pushes out 0, which leaves 1 at the front
  // as the oldest.
  for (int i = 0; i < 201; ++i) record_activity(ring, Json{{"n", i}});
  ASSERT_EQ(ring.events.size(), 200u);
  EXPECT_EQ(ring.events.front()["n"], 1);
  EXPECT_EQ(ring.events.back()["n"], 200);
}

// `remote` comes from the end of the bot's name, which must be exactly "(remote)": "(Remote)" and
// "remote)" don't count, the bare word in brackets does. The name keeps its suffix in `bot`, and a
// missing `idrel` is written as null, not left out.
TEST(ActivityFeed, EngineRecordBecomesAnEvent) {
  struct Case {
    std::string bot;
    std::optional<std::string> idrel;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"Grok Bot (remote)", "site", true},
      {"Grok Bot (Remote)", "site", false},
      {"(remote)", std::nullopt, true},
      {"remote)", std::nullopt, false},
      {"Cursor", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bot);
    ActivityRecord r{EventKind::bot_connected, "2026-12-16T09:05:00+01:00", c.bot, c.idrel, "idrel_log", "hello"};
    const Json e = activity_event(r);
    // Comparing the compact text also pins the key order, which is alphabetical.
    EXPECT_EQ(json_compact(e),
              "{\"at\":\"2026-12-16T09:05:00+01:00\",\"bot\":" + json_compact(Json(c.bot)) +
                  ",\"detail\":\"hello\",\"idrel\":" + (c.idrel ? "\"" + *c.idrel + "\"" : std::string("null")) +
                  ",\"kind\":\"bot_connected\",\"remote\":" + (c.remote ? "true" : "false") + ",\"tool\":\"idrel_log\"}");
  }
}

TEST(ActivityFeed, PublishGoesToTheRingThenTheChannelAndNeedsNoListener) {
  auto core = start_app_core("/nonexistent/lib", "/bin/ulvane-mcp", std::nullopt, false);
  publish_activity(*core, Json{{"kind", "ping"}, {"n", 1}});  // nobody listens yet
  // Subscribing after event 1 means the receiver's first event is 2, though the ring holds both.
  auto rx = subscribe_activity(*core);
  publish_activity(*core, Json{{"kind", "ping"}, {"n", 2}});
  publish_activity(*core, Json{{"bot", "Ulvane app"}, {"kind", "read"}, {"n", 3}});
  const std::vector<Json> ring = recent_activity(*core);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0]["n"], 1);
  EXPECT_EQ(ring[1]["n"], 2);
  EXPECT_EQ(rx.try_receive(), (std::variant<Json, Lagged, Closed, Empty>(Json{{"kind", "ping"}, {"n", 2}})));
  auto third = rx.try_receive();
  ASSERT_TRUE(std::holds_alternative<Json>(third));
  EXPECT_EQ(std::get<Json>(third)["n"], 3);  // the app's read reaches the pages, not the ring
}

// The limit is status 400: 399 gives no event. Without a device the bot reads "unknown device",
// and without a tool the request's method takes its place.
TEST(ActivityFeed, RefusedRemoteRequestsBecomeEvents) {
  auto entry = [](std::uint16_t status, AuditSource source, std::optional<std::string> device,
                  std::optional<std::string> tool) {
    AuditEntry e;
    e.at = "2026-12-16 09:05:00";
    e.source = source;
    e.device = std::move(device);
    e.method = "tools/call";
    e.tool = std::move(tool);
    e.idrel = "site";
    e.status = status;
    return e;
  };
  struct Case {
    const char* name;
    AuditEntry entry;
    std::optional<std::string> compact;
  };
  const std::vector<Case> cases = {
      {"399 answered", entry(399, AuditSource::loopback, "Grok", "idrel_log"), std::nullopt},
      {"400", entry(400, AuditSource::loopback, "Grok", "idrel_log"),
       R"j({"at":"2026-12-16 09:05:00","bot":"Grok","detail":"refused (400)","idrel":"site","kind":"remote","remote":true,"tool":"idrel_log"})j"},
      {"401 via the relay", entry(401, AuditSource::relay, "Grok", "idrel_log"),
       R"j({"at":"2026-12-16 09:05:00","bot":"Grok","detail":"refused (401) via the relay","idrel":"site","kind":"remote","remote":true,"tool":"idrel_log"})j"},
      {"403 loopback, no device, no tool", entry(403, AuditSource::loopback, std::nullopt, std::nullopt),
       R"j({"at":"2026-12-16 09:05:00","bot":"unknown device","detail":"refused (403)","idrel":"site","kind":"remote","remote":true,"tool":"tools/call"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = remote_event(c.entry);
    ASSERT_EQ(event.has_value(), c.compact.has_value());
    if (event) {
      EXPECT_EQ(json_compact(*event), *c.compact);
    }
  }
}

TEST(ActivityFeed, TheRemoteSinkPublishesWhileTheAppLivesAndKeepsItNotAlive) {
  auto core = start_app_core("/srv/lib", "/x", std::nullopt, false);
  // The sink must not own the core: it is a callback that can outlive the app, and a shared
  // pointer inside it would keep the app alive.
  RemoteAccessCallback sink = remote_event_sink(core);
  AuditEntry refused;
  refused.method = "initialize";
  refused.status = 401;
  sink(refused);
  refused.status = 200;
  sink(refused);
  ASSERT_EQ(recent_activity(*core).size(), 1u);
  EXPECT_EQ(recent_activity(*core)[0]["tool"], "initialize");
  std::weak_ptr<AppCore> weak = core;
  core.reset();
  // `core` was the last owner, so an unexpired pointer here would mean the sink holds one too.
  EXPECT_TRUE(weak.expired());
  refused.status = 500;
  sink(refused);  // nothing to publish to: no harm
}

}  // namespace
}  // namespace ulvane
