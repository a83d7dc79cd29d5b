/*
 * Checks the background task that rolls up old log months while the app runs. Each test of the
 * schedule fills a Library, starts an AppCore on a virtual timer and a fixed clock, and moves time
 * by hand, so six-hour waits take no real time. The results are read from the activity ring and,
 * in one test, from a subscriber. The Library has to be filled before start, because the helper
 * that fills it opens the Library itself.
 */
#include "appkit/auto_compress.hpp"

#include <gtest/gtest.h>

#include "appkit/app_fixture.hpp"
#include "appkit/app_start.hpp"
#include "appkit/virtual_timer.hpp"
#include "support/access_child.hpp"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using testing::AppSandbox;
using testing::VirtualTimer;

// Two Idrels with old months, a third with nothing old, and automatic roll-ups as given.
void old_library(const std::filesystem::path& lib, bool automatic) {
  // This Backend makes the Idrels' folders and is released before the app starts, so the app can
  // open the Library as its own holder. The month files are then written straight to disk, with 4
  // and 3 entries, the numbers the events later report.
  Backend maker(lib, "ulvane-test", testing::fast_access_options());
  for (const char* title : {"Alpha", "Bravo", "Quiet"}) {
    ASSERT_TRUE(maker.route_call("idrel_create", Json{{"title", title}}, caller_new("Maker")));
  }
  maker.release();
  std::ofstream(lib / "projects/alpha/log/2020-03.md") << testing::old_month_file("2020-03", 4, 1);
  std::ofstream(lib / "projects/bravo/log/2020-05.md") << testing::old_month_file("2020-05", 3, 2);
  std::ofstream(lib / ".ulvane/compress.json") << (automatic ? R"({"auto": true})" : R"({"auto": false})");
}

// The timer is shared with the core, so a test can read the deadlines the task asked for and wake
// it by advancing time.
struct Ticking {
  AppSandbox s;
  std::shared_ptr<VirtualTimer> timer = std::make_shared<VirtualTimer>();
  std::shared_ptr<AppCore> core;

  void start() {
    AppCoreOptions o = testing::fast_app_options();
    o.timer = timer;
    // This fixed time, with its offset of 3600 seconds, is what the events show as
    // 2026-06-16T09:53:20+01:00.
    o.now = [] { return DateTime{1781600000, 0, 3600}; };
    core = s.app(std::move(o));
    app_start(core);
    // Time must not move before the task has asked for its first sleep, or its deadline would be
    // counted from a later start.
    ASSERT_TRUE(timer->wait_for_sleeps(1));
  }
  // Moves the time by `d` and waits until the task sleeps again.
  void pass(std::chrono::seconds d) {
    // Counted before the advance: the task may sleep again at once, and a count taken afterwards
    // could include that sleep and wait for one more that never comes.
    const std::size_t asked = timer->sleeps().size();
    timer->advance(d);
    ASSERT_TRUE(timer->wait_for_sleeps(asked + 1));
  }
  std::vector<Json> compress_events() {
    std::vector<Json> out;
    for (const Json& e : recent_activity(*core)) {
      if (e.value("tool", "") == "idrel_compress") out.push_back(e);
    }
    return out;
  }
};

TEST(AutoCompress, TicksAfter180sThenSixHoursAfterEachTickAndPublishesEachRoll) {
  Ticking t;
  old_library(t.s.lib, true);
  t.start();
  auto rx = subscribe_activity(*t.core);
  EXPECT_EQ(t.timer->sleeps(), std::vector{VirtualTimer::start() + 180s});

  t.timer->advance(179s);
  // Real time, to give a task that woke too early the chance to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(t.timer->sleeps().size(), 1u);  // not yet
  EXPECT_TRUE(t.compress_events().empty());

  t.pass(21s);  // woken 200 s in: the next tick is six hours after this one ended
  // Counted from the tick at 200 s, not from the 180 s when it was due: 200 + 21600 = 21800 s.
  EXPECT_EQ(t.timer->sleeps().back(), VirtualTimer::start() + 200s + 21600s);
  const std::vector<Json> events = t.compress_events();
  ASSERT_EQ(events.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> want = {{"alpha", "auto-compressed 4 entries"},
                                                                  {"bravo", "auto-compressed 3 entries"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i]["idrel"], want[i].first);
    EXPECT_EQ(events[i]["detail"], want[i].second);
    EXPECT_EQ(events[i]["kind"], "write");
    EXPECT_EQ(events[i]["bot"], "Ulvane app");
    EXPECT_EQ(events[i]["remote"], false);
    EXPECT_EQ(events[i]["at"], "2026-06-16T09:53:20+01:00");
  }
  std::vector<std::string> live;
  // A wait of zero takes only what is already queued; pass returned after the tick ended, so both
  // events are there.
  while (auto got = rx.receive_for(0ms)) {
    if (std::holds_alternative<Json>(*got) && std::get<Json>(*got).value("tool", "") == "idrel_compress") {
      live.push_back(std::get<Json>(*got)["idrel"]);
    }
  }
  EXPECT_EQ(live, (std::vector<std::string>{"alpha", "bravo"}));

  t.pass(21600s);  // nothing old is left: a quiet tick
  EXPECT_EQ(t.compress_events().size(), 2u);
  app_release(*t.core);
}

TEST(AutoCompress, OffAndFailingTicksPublishNothingAndSleepOn) {
  Ticking t;
  old_library(t.s.lib, false);
  t.start();
  t.pass(180s);
  EXPECT_TRUE(t.compress_events().empty());
  app_release(*t.core);  // no mode now: the next tick attaches, so make the Library unopenable first
  std::filesystem::rename(t.s.lib, t.s.box.tmp / "moved");
  t.s.box.tmp.write("lib", "a file now");
  t.pass(21600s);
  EXPECT_TRUE(t.compress_events().empty());
  // The tick at 180 + 21600 = 21780 s fails, and the task still asks for its next sleep six hours
  // later, at 43380 s. One failure does not end the schedule.
  EXPECT_EQ(t.timer->sleeps().back(), VirtualTimer::start() + 180s + 21600s + 21600s);
}

TEST(AutoCompress, WhileForwardingTheHolderRollsUpAndTheAppPublishes) {
  Ticking t;
  old_library(t.s.lib, true);
  auto holder = testing::hold_library(t.s.lib);
  t.start();
  // Makes sure the roll-up below goes through the holder; in "local" mode the other checks could
  // pass without it.
  ASSERT_EQ(t.core->backend->mode_status().mode, "forwarding");
  t.pass(180s);
  ASSERT_EQ(t.compress_events().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(t.s.lib / "projects/alpha/log/2020-03.md"));
  app_release(*t.core);
}

TEST(AutoCompress, DroppingTheAppCoreEndsTheSleepingTaskAtOnce) {
  Ticking t;
  t.start();
  ASSERT_EQ(testing::threads_named("ulvane-compress"), 1);
  t.core.reset();
  // Read with no wait in between, so the thread has to be finished by the time reset returns,
  // though its virtual deadline never came.
  EXPECT_EQ(testing::threads_named("ulvane-compress"), 0);
}

TEST(AutoCompress, EventOfOneItem) {
  auto core = start_app_core("/srv/lib", "/x", std::nullopt, false);
  struct Case {
    Json item;
    std::string detail;
    Json idrel;
  };
  // "entries" is written as JSON text, so a missing count reads null and a string keeps its
  // quotes. A missing "idrel" becomes null, and the event has its seven keys in each case.
  const std::vector<Case> cases = {
      {{{"idrel", "site"}, {"entries", 1}}, "auto-compressed 1 entries", "site"},
      {{{"entries", 12}}, "auto-compressed 12 entries", nullptr},
      {{{"idrel", "x"}}, "auto-compressed null entries", "x"},
      {{{"idrel", "x"}, {"entries", "7"}}, "auto-compressed \"7\" entries", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    const Json e = auto_compress_event(*core, c.item);
    EXPECT_EQ(e["detail"], c.detail);
    EXPECT_EQ(e["idrel"], c.idrel);
    EXPECT_EQ(e.size(), 7u);
  }
}

}  // namespace
}  // namespace ulvane
