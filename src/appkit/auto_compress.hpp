// The auto-compress task: 180 s after it starts, and then 21,600 s after the end of each tick, it asks
// the Library to roll up what its settings allow (compress_auto_tick) and publishes one "write" event
// per Idrel rolled up. A failing tick is silent. It holds the AppCore only weakly between ticks and
// sleeps on a wake that dropping the AppCore stops, so it never keeps the app alive.
#pragma once

#include <memory>

#include "appkit/task_timer.hpp"
#include "core/base/json_text.hpp"
#include "platform/thread.hpp"

namespace ulvane {

struct AppCore;

// The running task as the AppCore keeps it. Dropping it stops the wake and waits for the thread,
// except on the task's own thread (the task held the last AppCore), which it lets run out.
class AutoCompressTask {
 public:
  AutoCompressTask(std::shared_ptr<TaskWake> wake, platform::Thread thread)
      : wake_(std::move(wake)), thread_(std::move(thread)) {}
  AutoCompressTask(const AutoCompressTask&) = delete;
  AutoCompressTask& operator=(const AutoCompressTask&) = delete;
  ~AutoCompressTask();

 private:
  std::shared_ptr<TaskWake> wake_;
  platform::Thread thread_;
};

// One tick: runs compress_auto_tick as the app and publishes the events of its `rolled` list.
void auto_compress_tick(AppCore& core);

// The event for one item of `rolled`.
Json auto_compress_event(AppCore& core, const Json& item);

// Starts the task unless this AppCore started one before (also when that one has ended).
void ensure_auto_compress_task(const std::shared_ptr<AppCore>& core);

}  // namespace ulvane
