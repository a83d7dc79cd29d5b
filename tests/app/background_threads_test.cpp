/*
 * Drives the window state saver and the main-thread watchdog one round at a time on the test's own
 * thread. The saver tests raise `save_pending` by hand, call the save and look at the flag, the
 * file and the log. For the watchdog, posts are held in the fixture's windows and
 * `BlockedMainClock` runs them as its sleeps pass, so the moments at which pings are answered
 * follow from the blocked spans.
 */
#include "app/background_threads.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace ulvane::app {
namespace {

using namespace std::chrono;
using testing::ShellFixture;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WindowStateSaver, BurstIsOneWrite) {
  ShellFixture f;
  for (int i = 0; i < 20; ++i) {
    std::lock_guard lk(f.state.win_mutex);
    // Twenty changes, the last with i = 19: 90 + 5 * 3 = 105, which is the scale the file must
    // hold.
    f.state.win.ui.ui_scale = 90 + 5 * (i % 8);
    f.state.win.save_pending = true;
  }
  save_pending_ui_state(f.state);
  EXPECT_FALSE(f.state.win.save_pending);
  EXPECT_EQ(load_ui_state(f.state.win.ui_path), f.state.win.ui);
  // Nothing flagged: no write at all.
  std::filesystem::remove(f.state.win.ui_path);
  save_pending_ui_state(f.state);
  EXPECT_FALSE(std::filesystem::exists(f.state.win.ui_path));
}

TEST(WindowStateSaver, FailedWriteLogsOnceAndWaitsForTheNextChange) {
  ShellFixture f;
  f.dir.write("blocker", "a file where a folder should be");
  // A path below a plain file can't be created whatever the user's rights, so the write fails for
  // root too.
  f.state.win.ui_path = f.dir.path() / "blocker" / "ui-state.json";
  f.state.win.save_pending = true;
  save_pending_ui_state(f.state);
  // Without a new change this second call must add no line; raising the flag again below brings
  // the next one.
  save_pending_ui_state(f.state);
  EXPECT_EQ(count(f.log(), "couldn't save the window state: "), 1) << f.log();
  f.state.win.save_pending = true;
  save_pending_ui_state(f.state);
  EXPECT_EQ(count(f.log(), "couldn't save the window state: "), 2);
}

// A clock whose sleeps move time on; the main thread runs the posted pings whenever it is not blocked.
class BlockedMainClock final : public ShellClock {
 public:
  BlockedMainClock(testing::RecordingWindows& w, std::vector<std::pair<milliseconds, milliseconds>> blocked)
      : windows_(w), blocked_(std::move(blocked)) {}
  steady_clock::time_point now() override { return steady_clock::time_point(now_); }
  void sleep_for(milliseconds d) override {
    // Moves in 10 ms steps so that a block starting or ending inside a long sleep still counts; a
    // `d` that is not a multiple of 10 runs on to the next step.
    for (auto end = now_ + d; now_ < end;) {
      now_ += milliseconds(10);
      if (!is_blocked()) windows_.run_held();
    }
  }
  milliseconds at() const { return now_; }

 private:
  bool is_blocked() const {
    // A span holds its start but not its end: blocked from 1000 to 13000, posts run again at
    // 13000.
    for (auto [from, to] : blocked_)
      if (now_ >= from && now_ < to) return true;
    return false;
  }
  testing::RecordingWindows& windows_;
  std::vector<std::pair<milliseconds, milliseconds>> blocked_;
  milliseconds now_{0};
};

TEST(Watchdog, StallsAndRecoveries) {
  struct Case {
    std::vector<std::pair<milliseconds, milliseconds>> blocked;
    int stalls, recoveries;
  } cases[] = {
      {{{milliseconds(1000), milliseconds(4000)}}, 0, 0},    // 3 s: answered before 5 s
      {{{milliseconds(1000), milliseconds(13000)}}, 1, 1},   // 12 s: one stall, one recovery
      // A second block before any ping was answered in time: still one stall line.
      {{{milliseconds(1000), milliseconds(13000)}, {milliseconds(13050), milliseconds(20000)}}, 1, 1},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.windows.hold_posts = true;
    BlockedMainClock clock(f.windows, c.blocked);
    // Kept across the rounds of one case, since a stall and its recovery fall in different rounds.
    WatchdogState dog;
    while (clock.at() < milliseconds(40000)) watchdog_round(dog, f.windows, clock, ShellTimings{});
    auto log = f.log();
    EXPECT_EQ(count(log, "watchdog: the main thread has not answered for 5 s (UI stalled)\n"), c.stalls) << log;
    EXPECT_EQ(count(log, "watchdog: the main thread is answering again\n"), c.recoveries) << log;
  }
}

}  // namespace
}  // namespace ulvane::app
