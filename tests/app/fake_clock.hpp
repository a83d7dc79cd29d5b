// A clock for the shell's unit tests: time moves only when a test says so (or a sleep passes it), and
// timers run on the test's own thread when their time comes, in the order they fall due.
#pragma once

#include <algorithm>
#include <vector>

#include "app/shell_clock.hpp"

namespace ulvane::app::testing {

class FakeClock final : public ShellClock {
 public:
  using ms = std::chrono::milliseconds;

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(now_); }
  // A sleep passes the time and runs nothing; the tests that need timers call advance.
  void sleep_for(ms d) override {
    now_ += d;
    slept.push_back(d);
  }
  void after(ms d, const char* name, std::function<void()> task) override {
    timers_.push_back({now_ + d, seq_++, name, std::move(task)});
  }

  // Moves time on by `d`, running each timer that falls due on the way at its own time.
  void advance(ms d) {
    const ms end = now_ + d;
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
      });
      if (due == timers_.end() || due->at > end) break;
      Timer t = std::move(*due);
      timers_.erase(due);
      now_ = std::max(now_, t.at);
      t.task();
    }
    now_ = end;
  }
  std::size_t pending() const { return timers_.size(); }
  std::vector<std::string> pending_names() const {
    std::vector<std::string> out;
    for (const auto& t : timers_) out.emplace_back(t.name);
    return out;
  }

  std::vector<ms> slept;

 private:
  struct Timer {
    ms at;
    std::uint64_t seq;
    const char* name;
    std::function<void()> task;
  };
  ms now_{1'000'000};
  std::uint64_t seq_ = 0;
  std::vector<Timer> timers_;
};

}  // namespace ulvane::app::testing
