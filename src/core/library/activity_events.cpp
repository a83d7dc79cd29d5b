/*
 * Records each event to the log file where its kind allows, then fans it out to one queue per
 * subscriber. The receiver owns its queue and the EventLog keeps only a weak pointer, so dropping
 * the receiver is enough to unsubscribe. `sleeping`, guarded by the queue's mutex, tells
 * record_event whether a wake-up is needed. Closing the log lets receivers drain what is queued
 * before they get none.
 */
#include "core/library/activity_events.hpp"

#include <array>
#include <utility>

#include "core/base/json_text.hpp"
#include "platform/append_file.hpp"

namespace ulvane {

namespace {
// Indexed by the value of EventKind, so the names must stay in the enum's order and a new kind
// needs its name at the same place.
constexpr std::array<std::string_view, 9> kKindNames = {"read",  "write",    "organize", "ingest",       "ping",
                                                        "focus", "conflict", "error",    "bot_connected"};
}

std::string_view event_kind_name(EventKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool event_kind_logged(EventKind kind) { return kind != EventKind::read && kind != EventKind::focus; }

std::string activity_log_line(const ActivityRecord& r) {
  OrderedJson line = OrderedJson::object();
  line["kind"] = event_kind_name(r.kind);
  line["at"] = r.at;
  line["bot"] = r.bot;
  line["idrel"] = r.idrel ? OrderedJson(*r.idrel) : OrderedJson(nullptr);
  line["tool"] = r.tool;
  line["detail"] = r.detail;
  std::string text = json_compact(line);
  text += '\n';
  return text;
}

namespace {
// After a record, the receiver polls on this tick for this long before it sleeps until woken.
constexpr auto kPollTick = std::chrono::milliseconds(1);
constexpr auto kPollFor = std::chrono::milliseconds(20);

// The caller must hold the queue's mutex and have checked that a record is there. The time stamp
// opens the polling window that receive() uses.
ActivityRecord take_front(detail::EventQueue& q) {
  ActivityRecord r = std::move(q.records.front());
  q.records.pop_front();
  q.last_taken = std::chrono::steady_clock::now();
  return r;
}
}  // namespace

std::optional<ActivityRecord> EventReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->records.empty()) return std::nullopt;
  return take_front(*queue_);
}

std::optional<ActivityRecord> EventReceiver::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  queue_->sleeping = true;
  const bool woke = queue_->ready.wait_for(lock, timeout, [&] { return !queue_->records.empty() || queue_->closed; });
  queue_->sleeping = false;
  // A closed queue also satisfies the wait, so the records are looked at again; any still queued
  // are handed out first.
  if (!woke || queue_->records.empty()) return std::nullopt;
  return take_front(*queue_);
}

std::optional<ActivityRecord> EventReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  while (queue_->records.empty() && !queue_->closed) {
    // If the last record was taken 5 ms ago, this waits one tick with `sleeping` unset, so the
    // producer skips the notify. At 25 ms it sleeps properly. Both waits release the mutex, so
    // records can be added meanwhile.
    if (std::chrono::steady_clock::now() - queue_->last_taken < kPollFor) {
      queue_->ready.wait_for(lock, kPollTick);
    } else {
      queue_->sleeping = true;
      queue_->ready.wait(lock, [&] { return !queue_->records.empty() || queue_->closed; });
      queue_->sleeping = false;
    }
  }
  if (queue_->records.empty()) return std::nullopt;
  return take_front(*queue_);
}

EventLog::~EventLog() {
  for (auto& weak : subscribers_) {
    if (auto queue = weak.lock()) {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
      queue->ready.notify_all();
    }
  }
}

void record_event(EventLog& log, const ActivityRecord& record) {
  if (event_kind_logged(record.kind) && log.log_path_) {
    // A log line that cannot be written is simply missing; the event still reaches subscribers.
    (void)platform::append_to_file(*log.log_path_, activity_log_line(record));
  }
  std::lock_guard lock(log.mutex_);
  // One pass both delivers and tidies up: returning true drops a subscriber whose receiver is
  // gone. Holding the log's mutex throughout gives every queue the same order of records.
  std::erase_if(log.subscribers_, [&](std::weak_ptr<detail::EventQueue>& weak) {
    std::shared_ptr<detail::EventQueue> queue = weak.lock();
    if (!queue) return true;
    bool wake = false;
    {
      std::lock_guard qlock(queue->mutex);
      queue->records.push_back(record);
      // Clearing the flag here means that further records pushed before the receiver runs do not
      // notify it again.
      wake = std::exchange(queue->sleeping, false);
    }
    // Outside the queue's lock, so the woken receiver does not block on it at once.
    if (wake) queue->ready.notify_one();
    return false;
  });
}

EventReceiver subscribe_events(EventLog& log) {
  auto queue = std::make_shared<detail::EventQueue>();
  std::lock_guard lock(log.mutex_);
  log.subscribers_.push_back(queue);
  return EventReceiver(std::move(queue));
}

}  // namespace ulvane
