// The writer thread's job queue: unbounded, first in first out, any number of senders, one receiver.
// Sending never blocks. The receiver sees `closed` once the senders have closed and the queue is empty;
// a receiver that goes away drops every job still queued (their reply channels report the loss).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace ulvane {

template <class T>
class JobChannel {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Recv { item, timeout, closed };

  // False when the receiver is gone; the item is dropped then.
  bool send(T item) {
    std::unique_lock lk(m_);
    if (receiver_gone_ || senders_closed_) return false;
    q_.push_back(std::move(item));
    lk.unlock();
    cv_.notify_one();
    return true;
  }

  void close_senders() {
    {
      std::lock_guard lk(m_);
      senders_closed_ = true;
    }
    cv_.notify_all();
  }

  // Waits until `deadline` (forever when absent; a past deadline only polls).
  Recv recv(T& out, std::optional<Clock::time_point> deadline) {
    std::unique_lock lk(m_);
    auto ready = [&] { return !q_.empty() || senders_closed_; };
    if (!deadline) {
      cv_.wait(lk, ready);
    } else if (!cv_.wait_until(lk, *deadline, ready)) {
      return Recv::timeout;
    }
    if (q_.empty()) return Recv::closed;
    out = std::move(q_.front());
    q_.pop_front();
    return Recv::item;
  }

  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lk(m_);
      receiver_gone_ = true;
      dropped.swap(q_);
    }
    // `dropped` is destroyed here, outside the lock: dropping a job may wake its submitter.
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool senders_closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace ulvane
