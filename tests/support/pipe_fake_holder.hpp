// A stand-in for a lock holder's pipe end: listens on a socket and runs a script of the test's own for
// each connection, one connection after another, so a test can make a holder misbehave at will.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/json_text.hpp"
#include "platform/library_lock.hpp"
#include "platform/local_socket.hpp"

namespace ulvane::testing {

// Listens on the Library's socket and runs `script` for each connection, one after another.
class FakeHolder {
 public:
  using Script = std::function<void(ulvane::platform::LocalStream&, const ulvane::platform::StopSignal&)>;
  FakeHolder(const std::filesystem::path& socket, Script script) : script_(std::move(script)) {
    stop_ = *ulvane::platform::StopSignal::create();
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    listener_ = std::move(*ulvane::platform::LocalListener::listen(socket, 8));
    thread_ = std::thread([this] {
      for (;;) {
        auto c = listener_.accept(std::nullopt, stop_.get());
        if (!c) return;
        ++connections_;
        script_(*c, *stop_);
      }
    });
  }
  ~FakeHolder() {
    stop_->fire();
    thread_.join();
  }
  int connections() const { return connections_; }

 private:
  Script script_;
  std::shared_ptr<ulvane::platform::StopSignal> stop_;
  ulvane::platform::LocalListener listener_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Takes the lock of the Library at `lib` (laid out already) into `lock`, as its holder would hold it.
inline void take_library_lock(const std::filesystem::path& lib, ulvane::platform::LockFile& lock) {
  ASSERT_FALSE(ulvane::platform::open_lock_file((lib / ".ulvane" / "lock").string(), lock));
  ulvane::platform::LockAttempt attempt;
  ASSERT_FALSE(ulvane::platform::try_lock(lock, attempt));
  ASSERT_EQ(attempt, ulvane::platform::LockAttempt::taken);
}

// The `id` member of a request, null when it has none.
inline Json id_of(const Json& req) { return req.is_object() && req.contains("id") ? req["id"] : Json(nullptr); }

}  // namespace ulvane::testing
