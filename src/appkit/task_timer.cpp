/*
 * Lets one thread sleep while others stop or poke it through a shared mutex and condition
 * variable; the steady timer just forwards to this.
 */
#include "appkit/task_timer.hpp"

namespace ulvane {

void TaskWake::stop() {
  std::lock_guard lk(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool TaskWake::stopped() const {
  std::lock_guard lk(mutex_);
  return stopped_;
}

void TaskWake::poke() {
  std::lock_guard lk(mutex_);
  // stopped_ stays as it is, so a sleeper whose condition still fails goes back to waiting.
  changed_.notify_all();
}

bool TaskWake::sleep_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mutex_);
  changed_.wait_until(lk, deadline, [&] { return stopped_; });
  return !stopped_;
}

bool TaskWake::sleep_while_not(const std::function<bool()>& due) {
  std::unique_lock lk(mutex_);
  // due runs with mutex_ held, so it must not call this wake's own methods.
  changed_.wait(lk, [&] { return stopped_ || due(); });
  return !stopped_;
}

namespace {
class SteadyTaskTimer final : public TaskTimer {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  bool sleep_until(TimePoint deadline, TaskWake& wake) override { return wake.sleep_until(deadline); }
};
}  // namespace

std::shared_ptr<TaskTimer> steady_task_timer() { return std::make_shared<SteadyTaskTimer>(); }

}  // namespace ulvane
