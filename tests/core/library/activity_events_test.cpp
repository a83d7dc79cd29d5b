#include "core/library/activity_events.hpp"

#include <atomic>
#include <thread>

#include "engine_fixture.hpp"

namespace ulvane {
namespace {

using testing_support::EngineFixture;

class ActivityEvents : public EngineFixture {
 protected:
  std::string log_text() { return dir.read(".ulvane/activity.log"); }
};

TEST_F(ActivityEvents, LogLinesInDeclaredOrder) {
  auto sub = subscribe_events(engine->library->events);
  emit_event(*engine, EventKind::write, "Claude Code", "web", "idrel_log", "undo_id 0123456789ab");
  emit_event(*engine, EventKind::read, "Claude Code", "web", "idrel_read", "not logged");
  emit_event(*engine, EventKind::focus, "Claude Code", "web", "idrel_focus", "not logged");
  clock->set_clock(DateTime{1767225600, 5000000, -19800});
  emit_event(*engine, EventKind::bot_connected, "Tab\t\"q\" \\", std::nullopt, "", "line\nbreak");
  EXPECT_EQ(log_text(),
            "{\"kind\":\"write\",\"at\":\"2026-01-01T01:00:00+01:00\",\"bot\":\"Claude Code\",\"idrel\":\"web\","
            "\"tool\":\"idrel_log\",\"detail\":\"undo_id 0123456789ab\"}\n"
            "{\"kind\":\"bot_connected\",\"at\":\"2025-12-31T18:30:00.005-05:30\",\"bot\":\"Tab\\t\\\"q\\\" \\\\\","
            "\"idrel\":null,\"tool\":\"\",\"detail\":\"line\\nbreak\"}\n");
  // Subscribers get every kind, in recording order.
  std::vector<std::string> kinds;
  while (auto r = sub.try_receive()) kinds.emplace_back(event_kind_name(r->kind));
  EXPECT_EQ(kinds, (std::vector<std::string>{"write", "read", "focus", "bot_connected"}));
}

TEST_F(ActivityEvents, SecretsAreScrubbedWhoeverRecords) {
  std::string key = "sk-ant-api03-" + std::string(40, 'A') + "bC9dE8fG7hI6jK5lM4nO3pQ2";
  emit_event(*engine, EventKind::error, "bot", "web", "idrel_note", "failed with " + key);
  std::string text = log_text();
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_NE(text.find("[redacted: "), std::string::npos);
}

TEST_F(ActivityEvents, SubscriptionsComeAndGo) {
  EventLog log(dir.path() / "no-such-folder" / "activity.log");  // cannot be written: events still flow
  ActivityRecord r{EventKind::write, "t", "b", std::nullopt, "tool", "d"};
  record_event(log, r);  // before any subscriber: nobody gets it
  auto first = std::make_optional(subscribe_events(log));
  auto second = subscribe_events(log);
  first.reset();
  r.detail = "after drop";
  record_event(log, r);
  auto got = second.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->detail, "after drop");
  EXPECT_FALSE(second.try_receive());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

// A receiver blocked in receive() gets every record in order, whether it was asleep (long pauses) or still
// looking on its short tick (records close together), and ends when the event log goes away.
TEST_F(ActivityEvents, BlockingReceiverWakesForEveryRecordAndEndsWithTheLog) {
  auto log = std::make_unique<EventLog>();
  std::vector<std::string> got;
  std::mutex got_mutex;
  std::atomic<bool> ended{false};
  std::thread reader([&, sub = subscribe_events(*log)]() mutable {
    while (auto r = sub.receive()) {
      std::lock_guard lk(got_mutex);
      got.push_back(r->detail);
    }
    ended = true;
  });
  auto count = [&] {
    std::lock_guard lk(got_mutex);
    return got.size();
  };
  auto wait_for_count = [&](std::size_t n) {
    for (int i = 0; i < 1000 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count();
  };
  std::vector<std::string> sent;
  ActivityRecord r{EventKind::write, "t", "b", std::nullopt, "tool", ""};
  for (int burst = 0; burst < 4; ++burst) {
    for (int i = 0; i < 50; ++i) {
      r.detail = std::to_string(burst) + "." + std::to_string(i);
      sent.push_back(r.detail);
      record_event(*log, r);
    }
    ASSERT_EQ(wait_for_count(sent.size()), sent.size()) << "burst " << burst;
    // Long enough for the receiver to stop looking on its tick and sleep until woken.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    r.detail = "single " + std::to_string(burst);
    sent.push_back(r.detail);
    record_event(*log, r);
    ASSERT_EQ(wait_for_count(sent.size()), sent.size()) << "after the pause " << burst;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  log.reset();
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace ulvane
