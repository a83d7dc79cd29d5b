// Mutexes by name, made when first asked for and dropped when nobody holds or waits for them. The
// endpoint takes one around "look up, and create when missing" per Idrel list entry, so two
// requests that find the same listed Idrel missing create it once.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace ulvane {

class KeyLocks {
 public:
  class Held {
   public:
    Held(KeyLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Held(Held&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_ != nullptr) owner_->release(key_);
    }

   private:
    KeyLocks* owner_;
    std::string key_;
  };

  // Blocks until no other holder has `key`.
  Held lock(const std::string& key);

 private:
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, int> waiting_;  // holders plus waiters of each taken key
  std::map<std::string, bool> held_;
};

// The process's one table of the endpoint's create locks.
KeyLocks& idrel_create_locks();

}  // namespace ulvane
