// A stand-in for the Library behind the endpoint's tool-call callback: a few Idrels by id and
// title, every call recorded. idrel_list lists them, idrel_create adds one (its slug, "-2" when
// taken), every other tool echoes what it was given.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_state.hpp"
#include "core/base/text.hpp"

namespace ulvane::testing {

struct ToolCall {
  std::string tool;
  Json arguments;
  bool operator==(const ToolCall&) const = default;
};

inline void PrintTo(const ToolCall& c, std::ostream* os) { *os << c.tool << " " << c.arguments.dump(); }

class FakeToolLibrary {
 public:
  FakeToolLibrary() {
    for (const char* title : {"Alpha", "Beta", "Other"}) idrels_.push_back(Json{{"id", slugify(title)}, {"title", title}});
  }

  std::optional<CoreError> list_error;
  std::chrono::milliseconds create_delay{0};
  Json extra_reply = Json::object();  // merged into every echoed reply

  ToolCallback callback() {
    return [this](const std::string& tool, const Json& arguments, const Caller& caller) -> Result<Json> {
      std::unique_lock<std::mutex> guard(mutex_);
      calls_.push_back({tool, arguments});
      callers_.push_back(caller);
      if (tool == "idrel_list") {
        if (list_error) return fail(*list_error);
        return Json{{"count", idrels_.size()}, {"idrels", idrels_}};
      }
      if (tool == "idrel_create") {
        const std::string title = arguments.value("title", "");
        guard.unlock();
        std::this_thread::sleep_for(create_delay);
        guard.lock();
        std::string id = slugify(title);
        for (int n = 2; taken(id); ++n) id = slugify(title) + "-" + std::to_string(n);
        idrels_.push_back(Json{{"id", id}, {"title", title}});
        return Json{{"idrel", id}, {"ok", true}};
      }
      Json reply = extra_reply;
      reply["args"] = arguments;
      reply["tool"] = tool;
      return reply;
    };
  }

  std::vector<ToolCall> calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<Caller> callers() {
    std::lock_guard<std::mutex> guard(mutex_);
    return callers_;
  }

 private:
  bool taken(const std::string& id) const {
    for (const Json& i : idrels_) {
      if (i["id"] == id) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::vector<Json> idrels_;
  std::vector<ToolCall> calls_;
  std::vector<Caller> callers_;
};

}  // namespace ulvane::testing
