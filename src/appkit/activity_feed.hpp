// The activity feed: what happens in the Library, on its way to the app's pages. An ActivityEvent is
// a JSON object (at, bot, detail, idrel, kind, remote, tool); the recent-activity ring keeps the
// newest 200 for the activity list, and the broadcast channel (256) carries each one live.
//
// Sources: the Engine's records while this process is the Library's writer (the event hook starts one
// thread "ulvane-app-events" per writer attach; it owns its receiver, a share of the ring and a
// sender, never the Core, and ends when that Engine's event log closes); refused remote requests
// (remote_event_sink); and the app's own events (publish_activity). Nothing here waits for the pages:
// a send never blocks and the ring's lock is held for one append only.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "appkit/broadcast_channel.hpp"
#include "bridge/audit_entry.hpp"
#include "bridge/bridge_state.hpp"
#include "core/access/backend.hpp"
#include "core/base/json_text.hpp"
#include "core/library/activity_events.hpp"

namespace ulvane {

using ActivityEvent = Json;
using ActivitySender = BroadcastSender<ActivityEvent>;
using ActivityReceiver = BroadcastReceiver<ActivityEvent>;

inline constexpr std::size_t kRecentActivity = 200;
inline constexpr std::size_t kActivityChannel = 256;
inline constexpr std::string_view kAppBot = "Ulvane app";

struct ActivityRing {
  std::mutex mutex;
  std::deque<ActivityEvent> events;  // oldest first
};

struct AppCore;

// True when a bot name ends in "(remote)", exactly so.
bool is_remote_bot(std::string_view bot);

// The feed's form of an Engine record.
ActivityEvent activity_event(const ActivityRecord& record);

// The feed's form of a refused remote request: none for an answered one (status below 400).
std::optional<ActivityEvent> remote_event(const AuditEntry& entry);
// The remote endpoint's callback: publishes remote_event of each audited answer while the AppCore
// lives. It holds the AppCore weakly: the endpoint's state holds the callback and the AppCore holds
// the endpoint, so a strong share would keep all three alive for ever.
RemoteAccessCallback remote_event_sink(const std::shared_ptr<AppCore>& core);

// Keeps the event unless it is the app's own read or a connection test's; then trims to the newest 200.
void record_activity(ActivityRing& ring, ActivityEvent event);
// The number of receivers that will see the event, or the event back when there is none.
std::expected<std::size_t, ActivityEvent> broadcast_event(const ActivitySender& sender, ActivityEvent event);
// Into the ring, then onto the channel. Never fails; nobody listening is no error.
void publish_activity(AppCore& core, ActivityEvent event);
// A new receiver of every event sent from now on.
ActivityReceiver subscribe_activity(AppCore& core);
// A copy of the ring, oldest first.
std::vector<ActivityEvent> recent_activity(AppCore& core);

// The Backend's event sink: on each writer attach it subscribes to that Engine's records and starts a
// detached "ulvane-app-events" thread that feeds the ring and the channel until the records end.
Backend::EventSink activity_event_hook(std::shared_ptr<ActivityRing> ring, ActivitySender sender);

}  // namespace ulvane
