// A task timer whose time moves only when the test moves it; it records every sleep asked of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "appkit/task_timer.hpp"

namespace ulvane::testing {

class VirtualTimer final : public TaskTimer {
 public:
  TimePoint now() override { return start() + std::chrono::nanoseconds(offset_.load()); }

  bool sleep_until(TimePoint deadline, TaskWake& wake) override {
    {
      std::lock_guard lk(mutex_);
      sleeps_.push_back(deadline);
      sleeper_ = &wake;
      asked_.notify_all();
    }
    const bool woke = wake.sleep_while_not([&] { return now() >= deadline; });
    std::lock_guard lk(mutex_);
    sleeper_ = nullptr;
    return woke;
  }

  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mutex_);
    offset_ += d.count();
    if (sleeper_) sleeper_->poke();
  }

  // Waits (really) until the task has asked for `n` sleeps.
  bool wait_for_sleeps(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lk(mutex_);
    return asked_.wait_for(lk, timeout, [&] { return sleeps_.size() >= n; });
  }
  std::vector<TimePoint> sleeps() {
    std::lock_guard lk(mutex_);
    return sleeps_;
  }
  static TimePoint start() { return TimePoint(std::chrono::hours(1000)); }

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
  std::atomic<long long> offset_{0};
  std::vector<TimePoint> sleeps_;
  TaskWake* sleeper_ = nullptr;
};

}  // namespace ulvane::testing
