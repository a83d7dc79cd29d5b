/*
 * Supplies the steady clock the program runs on, and one-shot timers that sleep on whichever clock
 * they were started from.
 */
#include "app/shell_clock.hpp"

#include <thread>

#include "platform/thread.hpp"

namespace ulvane::app {

namespace {

class SteadyClock final : public ShellClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

constexpr std::size_t kTimerStack = 256 * 1024;

}  // namespace

void ShellClock::after(std::chrono::milliseconds d, const char* name, std::function<void()> task) {
  platform::Thread t;
  // The thread holds a bare `this`, so the clock must outlive every timer started on it.
  if (!platform::Thread::start(t, name, kTimerStack, [this, d, task = std::move(task)] {
        sleep_for(d);
        task();
      }))
    t.detach();
}

ShellClock& steady_shell_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace ulvane::app
