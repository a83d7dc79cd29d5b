// A bounded pool of plain threads for the session's request tasks: at most `max_workers` threads,
// started as work comes, and at most `max_queued` tasks waiting; submit blocks beyond that, so a
// client that floods the input is read no faster than it is served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ulvane {

class TaskPool {
 public:
  // With a `thread_name`, each worker takes it; otherwise it keeps the name of the thread that
  // started it.
  TaskPool(size_t max_workers, size_t max_queued, const char* thread_name = nullptr);
  // Runs what is queued, then joins; after abandon() the threads end on their own.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  // Waits until no task waits or runs, at most `limit`; the number of tasks still unfinished.
  size_t wait_idle(std::chrono::milliseconds limit);
  // Lets the threads go: the pool no longer waits for them. Queued tasks still run.
  void abandon();

 private:
  struct State {
    std::mutex m;
    std::condition_variable work, space, idle;
    std::deque<std::function<void()>> queue;
    size_t running = 0;
    size_t idle_workers = 0;
    bool stop = false;
  };
  static void worker(const std::shared_ptr<State>& s, const char* thread_name);

  std::shared_ptr<State> s_;
  size_t max_workers_;
  size_t max_queued_;
  const char* thread_name_;
  std::vector<std::thread> threads_;
};

}  // namespace ulvane
