// Bringing the app's services up once the AppCore exists, in order: the ring seeded from the last 60
// lines of activity.log (nothing is broadcast for them), the Backend attached (as the writer it starts
// the events thread), remote access started when remote.json has it enabled, the auto-compress task
// (once per process). Answers the Library's status; every failure inside only shows in it. It may run
// again in one process: the ring is seeded again and a new writer gets a new events thread.
//
// app_release is the way back: remote access stopped first, then the Backend released, so the
// endpoint drains while the Library is still open and no Backend lock is held meanwhile.
#pragma once

#include <memory>

#include "appkit/app_core.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

Json app_start(const std::shared_ptr<AppCore>& core);

void app_release(AppCore& core);

}  // namespace ulvane
