/*
 * Runs the Library's timed roll-up on a thread of its own and publishes an event for each
 * rolled-up item. The thread gets a weak reference to the core and shares the timer and the wake;
 * each tick borrows the core, sends the request through the Backend and passes the answer's items
 * on as events. Destroying the task object stops the shared wake, which ends the loop.
 */
#include "appkit/auto_compress.hpp"

#include "appkit/app_core.hpp"
#include "core/base/clock.hpp"

namespace ulvane {

namespace {
constexpr std::size_t kTaskStack = 256u << 10;

void run_task(const std::weak_ptr<AppCore>& weak, const std::shared_ptr<TaskTimer>& timer, TaskWake& wake,
              std::chrono::seconds first, std::chrono::seconds interval) {
  TaskTimer::TimePoint deadline = timer->now() + first;
  for (;;) {
    if (!timer->sleep_until(deadline, wake)) return;
    {
      // This share lives only for the block, so the core is not held during the sleep. If it turns
      // out to be the last one, the core is destroyed here on the task's own thread, and the check
      // after the block sees the stopped wake.
      std::shared_ptr<AppCore> core = weak.lock();
      if (!core) return;
      auto_compress_tick(*core);
    }
    if (wake.stopped()) return;
    // Counted from the end of the tick, so ticks drift later by the time each one takes.
    deadline = timer->now() + interval;
  }
}
}  // namespace

AutoCompressTask::~AutoCompressTask() {
  // Stopping comes before the join; otherwise the join could last until the next deadline, by
  // default up to six hours away.
  wake_->stop();
  if (thread_.is_current()) {
    // A thread cannot join itself. Letting it run on works because its closure owns shares of the
    // timer and the wake, all that the loop still touches.
    thread_.detach();
  } else {
    thread_.join();
  }
}

Json auto_compress_event(AppCore& core, const Json& item) {
  // Gives null for a missing key or an item that is no object, so the event keeps the same keys
  // whatever the item holds.
  auto member = [&](const char* key) -> Json {
    if (!item.is_object()) return nullptr;
    auto it = item.find(key);
    return it == item.end() ? Json(nullptr) : *it;
  };
  return Json{{"at", rfc3339(app_now(core))},
              {"bot", std::string(kAppBot)},
              {"detail", "auto-compressed " + json_compact(member("entries")) + " entries"},
              {"idrel", member("idrel")},
              {"kind", "write"},
              {"remote", false},
              {"tool", "idrel_compress"}};
}

void auto_compress_tick(AppCore& core) {
  Result<Json> answer = core.backend->route_admin("compress_auto_tick", Json::object(), core.caller);
  if (!answer || !answer->is_object()) return;  // a failed tick waits for the next one, silently
  auto rolled = answer->find("rolled");
  if (rolled == answer->end() || !rolled->is_array()) return;
  for (const Json& item : *rolled) publish_activity(core, auto_compress_event(core, item));
}

void ensure_auto_compress_task(const std::shared_ptr<AppCore>& core) {
  // Held across the check and the start, so two callers at once cannot both start a thread.
  std::lock_guard lk(core->task_mutex);
  if (core->auto_compress_task) return;
  auto wake = std::make_shared<TaskWake>();
  std::shared_ptr<TaskTimer> timer = core->options.timer ? core->options.timer : steady_task_timer();
  platform::Thread thread;
  const std::error_code started = platform::Thread::start(
      thread, "ulvane-compress", kTaskStack,
      [weak = std::weak_ptr<AppCore>(core), timer, wake, first = core->options.first_tick,
       interval = core->options.tick_interval] { run_task(weak, timer, *wake, first, interval); });
  // A failed start leaves the slot empty, so a later call tries again.
  if (started) return;
  core->auto_compress_task = std::make_unique<AutoCompressTask>(std::move(wake), std::move(thread));
}

}  // namespace ulvane
