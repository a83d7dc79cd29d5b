#include "platform/background_close.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/thread.hpp"

namespace ulvane::platform {

namespace {

struct Closer {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<OwnedFd> waiting;
  bool started = false;
  bool failed = false;
};

// Never destroyed: a close may be handed over while the process exits, and what is still waiting
// then the system closes with the process.
Closer& closer() {
  static Closer* const c = new Closer;
  return *c;
}

void run(Closer& c) {
  std::vector<OwnedFd> batch;
  for (;;) {
    {
      std::unique_lock lock(c.mutex);
      c.wake.wait(lock, [&] { return !c.waiting.empty(); });
      batch.swap(c.waiting);
    }
    batch.clear();  // the closes, outside the lock
  }
}

}  // namespace

void close_in_background(OwnedFd fd) {
  if (!fd.valid()) return;
  Closer& c = closer();
  std::unique_lock lock(c.mutex);
  if (!c.started && !c.failed) {
    Thread t;
    if (Thread::start(t, "ulvane-close", 64 * 1024, [&c] { run(c); })) {
      c.failed = true;
    } else {
      t.detach();
      c.started = true;
    }
  }
  if (c.failed) {
    lock.unlock();
    fd.reset();
    return;
  }
  c.waiting.push_back(std::move(fd));
  lock.unlock();
  c.wake.notify_one();
}

}  // namespace ulvane::platform
