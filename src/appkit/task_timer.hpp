// The clock and sleep of the app's timed task. A sleep ends at its deadline or as soon as the task's
// wake is stopped, whichever comes first. The programs use the steady clock; tests put a timer of
// their own in its place, so six hours pass on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ulvane {

// What stops a sleeping task at once. Shared by the task and its owner; `poke` makes a sleeper look
// at its deadline again (a test timer calls it when its time moves).
class TaskWake {
 public:
  void stop();
  bool stopped() const;
  void poke();

  // Sleeps until `deadline` on the steady clock; false when stopped first.
  bool sleep_until(std::chrono::steady_clock::time_point deadline);
  // Sleeps until `due()` holds (asked again on every poke); false when stopped first.
  bool sleep_while_not(const std::function<bool()>& due);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

class TaskTimer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~TaskTimer() = default;
  virtual TimePoint now() = 0;
  // Sleeps until `deadline` of this timer's clock; false when `wake` was stopped first.
  virtual bool sleep_until(TimePoint deadline, TaskWake& wake) = 0;
};

// The steady clock of the system.
std::shared_ptr<TaskTimer> steady_task_timer();

}  // namespace ulvane
