/*
 * Answers with recent events and publishes test pings; ping_event builds the record that ping_orb
 * hands to the activity feed.
 */
#include "appkit/status_ops.hpp"

#include <string>

#include "appkit/app_core.hpp"

namespace ulvane {

Json activity_answer(AppCore& core) {
  std::vector<ActivityEvent> events = recent_activity(core);
  Json list = Json::array();
  // Walking backward puts the last event first. The events can be moved out because the vector is
  // local and not read again.
  for (auto it = events.rbegin(); it != events.rend(); ++it) list.push_back(std::move(*it));
  return Json{{"events", std::move(list)}};
}

ActivityEvent ping_event(const AppCore& core, std::string_view bot, std::string_view tool, std::string_view detail) {
  return Json{{"at", rfc3339(app_now(core))},
              {"bot", std::string(bot)},
              {"detail", std::string(detail)},
              {"idrel", nullptr},
              {"kind", "ping"},
              {"remote", false},
              {"tool", std::string(tool)}};
}

Json ping_orb(AppCore& core) {
  publish_activity(core, ping_event(core, kAppBot, "ping_orb", ""));
  return Json{{"ok", true}};
}

}  // namespace ulvane
