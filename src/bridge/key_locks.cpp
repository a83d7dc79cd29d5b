/*
 * Hands out one lock per key; all keys share a mutex and a condition variable, so each release
 * wakes every waiter to recheck its own key.
 */
#include "bridge/key_locks.hpp"

namespace ulvane {

KeyLocks::Held KeyLocks::lock(const std::string& key) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Counted before waiting, so a release meanwhile keeps the key's entries.
  ++waiting_[key];
  freed_.wait(guard, [&] { return !held_[key]; });
  held_[key] = true;
  return Held(*this, key);
}

void KeyLocks::release(const std::string& key) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_[key] = false;
    if (--waiting_[key] == 0) {
      waiting_.erase(key);
      held_.erase(key);
    }
  }
  freed_.notify_all();
}

KeyLocks& idrel_create_locks() {
  static KeyLocks locks;
  return locks;
}

}  // namespace ulvane
