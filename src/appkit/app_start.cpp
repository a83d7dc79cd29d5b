#include "appkit/app_start.hpp"

#include "appkit/activity_seed.hpp"
#include "appkit/auto_compress.hpp"
#include "core/formats/library_layout.hpp"

namespace ulvane {

Json app_start(const std::shared_ptr<AppCore>& core) {
  for (Json& event : activity_seed(activity_log_file(core->library))) record_activity(*core->recent, std::move(event));
  (void)core->backend->current_mode();
  ensure_auto_compress_task(core);
  return library_status(*core);
}

void app_release(AppCore& core) { core.backend->release(); }

}  // namespace ulvane
