// The shell's time: a monotonic now, sleeps, and one-shot timers that each run on a short thread of
// their own. The program uses the steady clock; tests hand in a clock of their own so that waits of
// seconds run in no time and in a known order.
#pragma once

#include <chrono>
#include <functional>

namespace ulvane::app {

class ShellClock {
 public:
  virtual ~ShellClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Runs `task` once, `d` from now, on a detached thread named `name` that sleeps on this clock; a
  // thread that cannot start drops the task (the callers' timers are fallbacks, never the only way on).
  virtual void after(std::chrono::milliseconds d, const char* name, std::function<void()> task);
};

ShellClock& steady_shell_clock();

}  // namespace ulvane::app
