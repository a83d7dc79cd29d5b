// Activity events: every read, write, organising step, ingest, ping, conflict, error and bot
// connection is appended to `.ulvane/activity.log` as one compact JSON line (members in declared
// order: kind, at, bot, idrel, tool, detail; `read` and `focus` are not written) and sent to every
// live subscriber. Recording never fails and never blocks: a log file that cannot be written only
// loses that line, and subscriber queues are unbounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

enum class EventKind { read, write, organize, ingest, ping, focus, conflict, error, bot_connected };

std::string_view event_kind_name(EventKind kind);
// False for `read` and `focus`, which reach subscribers but not the log file.
bool event_kind_logged(EventKind kind);

struct ActivityRecord {
  EventKind kind = EventKind::read;
  std::string at;  // RFC 3339 with the UTC offset
  std::string bot;
  std::optional<std::string> idrel;
  std::string tool;
  std::string detail;
  bool operator==(const ActivityRecord&) const = default;
};

// The activity.log line of a record, ending in "\n".
std::string activity_log_line(const ActivityRecord& record);

namespace detail {
struct EventQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ActivityRecord> records;
  bool closed = false;
  // Set while the receiver waits to be woken. Soon after a record it looks again on a short tick
  // instead, so that a burst of records costs their producer no wake-up each.
  bool sleeping = false;
  std::chrono::steady_clock::time_point last_taken{};
};
}  // namespace detail

// The receiving end of one subscription. Dropping it ends the subscription.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  // The next record, if one is waiting.
  std::optional<ActivityRecord> try_receive();
  // Waits up to `timeout` for the next record; none on time-out or when the event log is gone.
  std::optional<ActivityRecord> receive_for(std::chrono::milliseconds timeout);
  // Waits for the next record; none once the event log is gone and the queue is empty.
  std::optional<ActivityRecord> receive();

 private:
  std::shared_ptr<detail::EventQueue> queue_;
};

class EventLog {
 public:
  explicit EventLog(std::optional<std::filesystem::path> log_path = std::nullopt) : log_path_(std::move(log_path)) {}
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  const std::optional<std::filesystem::path>& log_path() const { return log_path_; }

 private:
  friend void record_event(EventLog& log, const ActivityRecord& record);
  friend EventReceiver subscribe_events(EventLog& log);
  std::optional<std::filesystem::path> log_path_;
  std::mutex mutex_;  // guards subscribers_ only; never held while the file is written
  std::vector<std::weak_ptr<detail::EventQueue>> subscribers_;
};

// Appends (unless read/focus) and broadcasts one record. Never fails.
void record_event(EventLog& log, const ActivityRecord& record);
// A receiver of every record recorded after this call, in recording order.
EventReceiver subscribe_events(EventLog& log);

}  // namespace ulvane
