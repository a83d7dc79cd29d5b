#include "core/library/activity_events.hpp"

#include <array>

#include "core/base/json_text.hpp"
#include "platform/append_file.hpp"

namespace ulvane {

namespace {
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

std::optional<ActivityRecord> EventReceiver::try_receive() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->records.empty()) return std::nullopt;
  ActivityRecord r = std::move(queue_->records.front());
  queue_->records.pop_front();
  return r;
}

std::optional<ActivityRecord> EventReceiver::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  if (!queue_->ready.wait_for(lock, timeout, [&] { return !queue_->records.empty() || queue_->closed; }) ||
      queue_->records.empty()) {
    return std::nullopt;
  }
  ActivityRecord r = std::move(queue_->records.front());
  queue_->records.pop_front();
  return r;
}

std::optional<ActivityRecord> EventReceiver::receive() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [&] { return !queue_->records.empty() || queue_->closed; });
  if (queue_->records.empty()) return std::nullopt;
  ActivityRecord r = std::move(queue_->records.front());
  queue_->records.pop_front();
  return r;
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
  std::erase_if(log.subscribers_, [&](std::weak_ptr<detail::EventQueue>& weak) {
    std::shared_ptr<detail::EventQueue> queue = weak.lock();
    if (!queue) return true;
    std::lock_guard qlock(queue->mutex);
    queue->records.push_back(record);
    queue->ready.notify_one();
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
