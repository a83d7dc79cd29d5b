/*
 * Runs two endless loops on detached threads, both paced by the shell's clock. The watchdog
 * numbers its pings and compares them with the number the main thread last stored; the saver looks
 * at a flag kept under win_mutex. Both hold the shell by reference, so it has to outlive them.
 */
#include "app/background_threads.hpp"

#include <thread>

#include "app/app_log.hpp"
#include "platform/thread.hpp"

namespace ulvane::app {

namespace {

constexpr std::size_t kThreadStack = 256 * 1024;

void start_detached(const char* name, std::move_only_function<void()> body) {
  platform::Thread t;
  // start gives an error value on failure, so only a thread that runs is detached.
  if (!platform::Thread::start(t, name, kThreadStack, std::move(body))) t.detach();
}

}  // namespace

void watchdog_round(WatchdogState& dog, WindowSystem& windows, ShellClock& clock, const ShellTimings& t) {
  auto start = clock.now();
  std::uint64_t ping = ++dog.ping;
  // A ping that cannot be posted goes unanswered and counts as a stall.
  (void)windows.post_to_main([answered = dog.answered, ping] { answered->store(ping); });
  clock.sleep_for(t.watchdog_interval);
  while (dog.answered->load() < ping && clock.now() - start < t.watchdog_limit) clock.sleep_for(t.watchdog_poll);
  if (dog.answered->load() < ping) {
    if (!dog.stalled) log_line("watchdog: the main thread has not answered for 5 s (UI stalled)");
    while (dog.answered->load() < ping) clock.sleep_for(t.watchdog_stalled_poll);
    // Set once the late ping is answered. The recovery line waits for a later round that is
    // answered in time, so a loop that stalls again at once logs nothing more.
    dog.stalled = true;
    return;
  }
  if (dog.stalled) log_line("watchdog: the main thread is answering again");
  dog.stalled = false;
}

void save_pending_ui_state(Shared& state) {
  // Held through the write, so the state can't change while it is being saved.
  std::lock_guard lk(state.win_mutex);
  if (!state.win.save_pending) return;
  state.win.save_pending = false;
  if (auto saved = save_ui_state(state.win.ui, state.win.ui_path); !saved)
    log_line("couldn't save the window state: " + saved.error().message());
}

void start_watchdog_thread(Shell& shell) {
  start_detached("ulvane-watchdog", [&shell] {
    WatchdogState dog;
    for (;;) watchdog_round(dog, shell.windows, shell.clock, shell.timings);
  });
}

void start_window_state_saver(Shell& shell) {
  start_detached("ulvane-ui-state", [&shell] {
    for (;;) {
      shell.clock.sleep_for(shell.timings.saver_period);
      save_pending_ui_state(shell.state);
    }
  });
}

}  // namespace ulvane::app
