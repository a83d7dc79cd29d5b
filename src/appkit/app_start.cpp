#include "appkit/app_start.hpp"

#include "appkit/activity_seed.hpp"
#include "appkit/auto_compress.hpp"
#include "appkit/remote_control.hpp"
#include "bridge/remote_config.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {

Json app_start(const std::shared_ptr<AppCore>& core) {
  for (Json& event : activity_seed(activity_log_file(core->library))) record_activity(*core->recent, std::move(event));
  (void)core->backend->current_mode();
  // A remote.json that cannot be read or parsed leaves remote access off; paused plays no part.
  if (auto config = load_remote_config(core->library); config && config->enabled) (void)start_remote(core);
  ensure_auto_compress_task(core);
  return library_status(*core);
}

void app_release(AppCore& core) {
  // The endpoint drains first: its calls in flight still need the Library.
  stop_remote(core);
  core.backend->release();
}

}  // namespace ulvane
