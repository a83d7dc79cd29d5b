// A LibraryCalls for the app's unit tests: records every call (route, target, arguments) and answers
// with `reply`, {"ok": true} when none is set.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appkit/app_core.hpp"
#include "appkit/library_calls.hpp"

namespace ulvane::testing {

struct SentCall {
  std::string route;  // "tool" or "admin"
  std::string target;
  Json args;
  bool operator==(const SentCall&) const = default;
};

class RecordingLibrary : public LibraryCalls {
 public:
  std::function<Result<Json>(const SentCall&)> reply;

  Result<Json> call(std::string_view tool, Json args) override { return record({"tool", std::string(tool), std::move(args)}); }
  Result<Json> admin(std::string_view command, Json args) override {
    return record({"admin", std::string(command), std::move(args)});
  }
  std::vector<SentCall> sent() {
    std::lock_guard lk(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard lk(mutex_);
    sent_.clear();
  }

 private:
  Result<Json> record(SentCall call) {
    {
      std::lock_guard lk(mutex_);
      sent_.push_back(call);
    }
    if (reply) return reply(call);
    return Json{{"ok", true}};
  }
  std::mutex mutex_;
  std::vector<SentCall> sent_;
};

// An AppCore whose Library calls all go to `library`; its Backend is never used.
inline std::shared_ptr<AppCore> recorded_app(const std::shared_ptr<RecordingLibrary>& library) {
  AppCoreOptions options;
  options.library_calls = library;
  return start_app_core("/srv/lib", "/opt/ulvane/ulvane-mcp", connect::Profile{"/nonexistent/h", "/nonexistent/h/.config", false},
                        false, std::move(options));
}

}  // namespace ulvane::testing
