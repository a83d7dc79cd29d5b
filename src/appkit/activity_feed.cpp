/*
 * Brings Engine records, refused remote requests and the app's own events into one JSON form and
 * passes them to a bounded ring and a live broadcast channel. Records arrive on the thread that
 * activity_event_hook starts, the others through publish_activity; both paths call record_activity
 * first and broadcast_event second. The ring's filter does not apply to the channel, so live
 * receivers also get events that the ring leaves out.
 */
#include "appkit/activity_feed.hpp"

#include <utility>

#include <fmt/format.h>

#include "appkit/app_core.hpp"
#include "core/library/engine.hpp"
#include "platform/thread.hpp"

namespace ulvane {

namespace {
constexpr std::string_view kRemoteMark = "(remote)";
constexpr std::string_view kConnectTestBot = "Ulvane Connect Test";
constexpr std::size_t kEventsThreadStack = 256u << 10;

bool string_member_is(const Json& event, const char* key, std::string_view text, bool prefix) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return false;
  const std::string& s = it->get_ref<const std::string&>();
  return prefix ? s.starts_with(text) : s == text;
}
}  // namespace

bool is_remote_bot(std::string_view bot) { return bot.ends_with(kRemoteMark); }

ActivityEvent activity_event(const ActivityRecord& record) {
  return Json{{"at", record.at},
              {"bot", record.bot},
              {"detail", record.detail},
              {"idrel", record.idrel ? Json(*record.idrel) : Json(nullptr)},
              {"kind", std::string(event_kind_name(record.kind))},
              {"remote", is_remote_bot(record.bot)},
              {"tool", record.tool}};
}

std::optional<ActivityEvent> remote_event(const AuditEntry& entry) {
  if (entry.status < 400) return std::nullopt;
  const bool relayed = entry.source == AuditSource::relay;
  // A relayed entry with status 403 and no device gives bot "unknown device" and detail "refused
  // (403) via the relay"; without a tool, the request's method takes its place.
  return Json{{"at", entry.at},
              {"bot", entry.device.value_or("unknown device")},
              {"detail", relayed ? fmt::format("refused ({}) via the relay", entry.status)
                                 : fmt::format("refused ({})", entry.status)},
              {"idrel", entry.idrel ? Json(*entry.idrel) : Json(nullptr)},
              {"kind", "remote"},
              {"remote", true},
              {"tool", entry.tool.value_or(entry.method)}};
}

RemoteAccessCallback remote_event_sink(const std::shared_ptr<AppCore>& core) {
  return [weak = std::weak_ptr<AppCore>(core)](const AuditEntry& entry) {
    std::optional<ActivityEvent> event = remote_event(entry);
    if (!event) return;
    // The locked share keeps the AppCore alive until the publish returns; once the AppCore is
    // gone, the event is dropped.
    if (std::shared_ptr<AppCore> live = weak.lock()) publish_activity(*live, std::move(*event));
  };
}

void record_activity(ActivityRing& ring, ActivityEvent event) {
  if (event.is_object()) {
    // The app's own reads (every page view) and the connection test's calls would crowd out the rest.
    if (string_member_is(event, "bot", kAppBot, false) && string_member_is(event, "kind", "read", false)) return;
    // Matched as a prefix, so the test's name with a suffix such as "(remote)" is left out too.
    if (string_member_is(event, "bot", kConnectTestBot, true)) return;
  }
  std::lock_guard lk(ring.mutex);
  ring.events.push_back(std::move(event));
  while (ring.events.size() > kRecentActivity) ring.events.pop_front();
}

std::expected<std::size_t, ActivityEvent> broadcast_event(const ActivitySender& sender, ActivityEvent event) {
  return sender.send(std::move(event));
}

void publish_activity(AppCore& core, ActivityEvent event) {
  // The ring gets a copy and the channel the original, so the move has to come second. Ring first
  // also means that a page which subscribes and then reads recent_activity cannot miss an event
  // between the two, though it may see one twice.
  record_activity(*core.recent, event);
  (void)broadcast_event(core.events, std::move(event));
}

ActivityReceiver subscribe_activity(AppCore& core) { return core.events.subscribe(); }

std::vector<ActivityEvent> recent_activity(AppCore& core) {
  std::lock_guard lk(core.recent->mutex);
  return {core.recent->events.begin(), core.recent->events.end()};
}

Backend::EventSink activity_event_hook(std::shared_ptr<ActivityRing> ring, ActivitySender sender) {
  return [ring = std::move(ring), sender = std::move(sender)](std::shared_ptr<Core> core) {
    // Subscribed here and not inside the thread, so the subscription does not depend on when the
    // thread first gets to run.
    EventReceiver records = subscribe_events(core->context()->events);
    // Holding the Core would keep the writer, and the Library's lock, alive.
    core.reset();
    platform::Thread thread;
    const std::error_code started = platform::Thread::start(
        thread, "ulvane-app-events", kEventsThreadStack,
        [records = std::move(records), ring, sender]() mutable {
          // An empty result from receive ends the loop, and with it the thread and its shares of
          // the ring and the sender.
          while (std::optional<ActivityRecord> record = records.receive()) {
            ActivityEvent event = activity_event(*record);
            record_activity(*ring, event);
            (void)broadcast_event(sender, std::move(event));
          }
        });
    // An error code tests true on failure, so only a thread that did start is detached.
    if (!started) thread.detach();
  };
}

}  // namespace ulvane
