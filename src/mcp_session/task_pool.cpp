#include "mcp_session/task_pool.hpp"

#include <system_error>

#include "platform/thread.hpp"

namespace ulvane {

TaskPool::TaskPool(size_t max_workers, size_t max_queued, const char* thread_name)
    : s_(std::make_shared<State>()), max_workers_(max_workers < 1 ? 1 : max_workers),
      max_queued_(max_queued < 1 ? 1 : max_queued), thread_name_(thread_name) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(s_->m);
    s_->stop = true;
  }
  s_->work.notify_all();
  for (std::thread& t : threads_) {
    if (!t.joinable()) continue;
    // The owner of the pool can be let go by the last task it ran: that worker cannot join itself,
    // and it ends on its own once its task returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void TaskPool::worker(const std::shared_ptr<State>& s, const char* thread_name) {
  if (thread_name != nullptr) platform::set_current_thread_name(thread_name);
  std::unique_lock lock(s->m);
  for (;;) {
    while (s->queue.empty() && !s->stop) {
      ++s->idle_workers;
      s->work.wait(lock);
      --s->idle_workers;
    }
    if (s->queue.empty()) return;
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    s->space.notify_one();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may take the worker down with it.
    }
    task = nullptr;
    lock.lock();
    --s->running;
    if (s->queue.empty() && s->running == 0) s->idle.notify_all();
  }
}

void TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(s_->m);
  s_->space.wait(lock, [&] { return s_->queue.size() < max_queued_; });
  s_->queue.push_back(std::move(task));
  if (s_->idle_workers < s_->queue.size() && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([s = s_, name = thread_name_] { worker(s, name); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        // No thread at all can be had: run the task here rather than never.
        std::function<void()> t = std::move(s_->queue.back());
        s_->queue.pop_back();
        lock.unlock();
        try {
          t();
        } catch (...) {
        }
        return;
      }
    }
  }
  s_->work.notify_one();
}

size_t TaskPool::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(s_->m);
  s_->idle.wait_for(lock, limit, [&] { return s_->queue.empty() && s_->running == 0; });
  return s_->queue.size() + s_->running;
}

void TaskPool::abandon() {
  {
    std::lock_guard lock(s_->m);
    s_->stop = true;
  }
  s_->work.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.detach();
  }
  threads_.clear();
}

}  // namespace ulvane
