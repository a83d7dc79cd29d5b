// A scripted stand-in for the Library side of the MCP session: records what reached it and answers
// from a table the test fills in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mcp_session/session_library.hpp"

namespace ulvane::testing {

struct RecordedCall {
  std::string tool;
  Json arguments;
  Caller caller;
};

class FakeSessionLibrary : public SessionLibrary {
 public:
  // Answers a tool call; by default {"ok": true, "tool": <name>}.
  std::function<Result<Json>(const std::string&, const Json&)> on_call;
  Result<std::vector<ResourceFile>> resources = std::vector<ResourceFile>{};
  Status open_status;
  // In place of open_status when set: runs on the thread that opens.
  std::function<Status()> on_open;
  // Called from release(), so a test can look at what was already written by then.
  std::function<void()> on_release;

  Status open() override { return on_open ? on_open() : open_status; }

  Result<Json> route_call(const std::string& tool, const Json& arguments, const Caller& caller) override {
    {
      std::lock_guard lock(m_);
      calls_.push_back({tool, arguments, caller});
    }
    cv_.notify_all();
    if (on_call) return on_call(tool, arguments);
    return Json{{"ok", true}, {"tool", tool}};
  }
  Result<std::vector<ResourceFile>> route_resources() override { return resources; }
  // Recorded as the idrel_read call it stands for.
  Result<Json> route_resource_read(const ResourceFile& file, const Caller& caller) override {
    return route_call("idrel_read", Json{{"idrel", file.first}, {"path", file.second}}, caller);
  }
  Status route_connected(const Caller& caller) override {
    {
      std::lock_guard lock(m_);
      connected_.push_back(caller);
    }
    cv_.notify_all();
    return {};
  }
  void release() override {
    ++released_;
    if (on_release) on_release();
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::vector<Caller> connected() const {
    std::lock_guard lock(m_);
    return connected_;
  }
  int released() const { return released_; }
  // Waits until `n` tool calls have reached the backend.
  bool wait_calls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedCall> calls_;
  std::vector<Caller> connected_;
  int released_ = 0;
};

// A one-shot gate that tasks wait on until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace ulvane::testing
