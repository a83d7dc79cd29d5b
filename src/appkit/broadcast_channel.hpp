// A many-receiver broadcast channel with a fixed capacity. A send never blocks: it copies the value
// into a ring shared by every receiver, dropping the oldest value when the ring is full, and gives the
// number of receivers that will see it, or the value back when nobody listens (then nothing is kept).
// Each receiver reads every value sent after it subscribed; one that falls more than the capacity
// behind first learns how many it lost, then goes on with the oldest value still held. Once the last
// sender is gone a receiver reads what is left and then learns that the channel is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ulvane {

namespace broadcast_detail {
template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable ready;
  const std::size_t capacity;
  std::deque<T> held;          // values first_seq .. first_seq + held.size() - 1
  std::uint64_t first_seq = 0;  // sequence number of held.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;

  std::uint64_t end_seq() const { return first_seq + held.size(); }
};
}  // namespace broadcast_detail

// What a receive gives besides a value.
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& o) : shared_(o.shared_) { add(); }
  BroadcastSender& operator=(const BroadcastSender& o) {
    if (this != &o) {
      BroadcastSender copy(o);
      std::swap(shared_, copy.shared_);
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&& o) noexcept : shared_(std::move(o.shared_)) {}
  BroadcastSender& operator=(BroadcastSender&& o) noexcept {
    if (this != &o) {
      drop();
      shared_ = std::move(o.shared_);
    }
    return *this;
  }
  ~BroadcastSender() { drop(); }

  // The number of receivers that will see `value`, or the value itself when there is none.
  std::expected<std::size_t, T> send(T value) const {
    std::lock_guard lk(shared_->mutex);
    if (shared_->receivers == 0) return std::unexpected(std::move(value));
    shared_->held.push_back(std::move(value));
    if (shared_->held.size() > shared_->capacity) {
      shared_->held.pop_front();
      ++shared_->first_seq;
    }
    shared_->ready.notify_all();
    return shared_->receivers;
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(shared_); }

  std::size_t receiver_count() const {
    std::lock_guard lk(shared_->mutex);
    return shared_->receivers;
  }

  // A new channel holding at most `capacity` values (at least one), and its first sender.
  static BroadcastSender open(std::size_t capacity) {
    return BroadcastSender(std::make_shared<broadcast_detail::Shared<T>>(capacity > 0 ? capacity : 1));
  }

 private:
  explicit BroadcastSender(std::shared_ptr<broadcast_detail::Shared<T>> shared) : shared_(std::move(shared)) { add(); }
  void add() {
    std::lock_guard lk(shared_->mutex);
    ++shared_->senders;
  }
  void drop() {
    if (!shared_) return;
    {
      std::lock_guard lk(shared_->mutex);
      if (--shared_->senders == 0) shared_->ready.notify_all();
    }
    shared_.reset();
  }

  std::shared_ptr<broadcast_detail::Shared<T>> shared_;
};

template <class T>
class BroadcastReceiver {
 public:
  using Received = std::variant<T, Lagged, Closed>;

  BroadcastReceiver(BroadcastReceiver&& o) noexcept : shared_(std::move(o.shared_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!shared_) return;
    std::lock_guard lk(shared_->mutex);
    --shared_->receivers;
  }

  // Waits for the next value, a loss, or the end of the channel.
  Received receive() {
    std::unique_lock lk(shared_->mutex);
    shared_->ready.wait(lk, [&] { return next_ < shared_->end_seq() || shared_->senders == 0; });
    return take(lk).value();
  }

  // As receive, waiting at most `timeout`; none when nothing came.
  std::optional<Received> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(shared_->mutex);
    shared_->ready.wait_for(lk, timeout, [&] { return next_ < shared_->end_seq() || shared_->senders == 0; });
    return take(lk);
  }

  // Never waits.
  std::variant<T, Lagged, Closed, Empty> try_receive() {
    std::unique_lock lk(shared_->mutex);
    auto got = take(lk);
    if (!got) return Empty{};
    return std::visit([](auto&& v) -> std::variant<T, Lagged, Closed, Empty> { return std::move(v); }, std::move(*got));
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lk(shared_->mutex);
    ++shared_->receivers;
    next_ = shared_->end_seq();
  }

  std::optional<Received> take(std::unique_lock<std::mutex>&) {
    auto& s = *shared_;
    if (next_ < s.first_seq) {
      const std::uint64_t missed = s.first_seq - next_;
      next_ = s.first_seq;
      return Received(Lagged{missed});
    }
    if (next_ < s.end_seq()) {
      T copy = s.held[static_cast<std::size_t>(next_ - s.first_seq)];
      ++next_;
      return Received(std::move(copy));
    }
    if (s.senders == 0) return Received(Closed{});
    return std::nullopt;
  }

  std::shared_ptr<broadcast_detail::Shared<T>> shared_;
  std::uint64_t next_ = 0;
};

}  // namespace ulvane
