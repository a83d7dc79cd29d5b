// A window system without a display for the shell's unit tests: it records every call as a line,
// keeps the visibility and position of the windows that exist, the events sent, and the exit asked
// for. Window "full" appears when it is made (or fails with `create_error`). Posted work runs at
// once unless a test takes it over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_system.hpp"

namespace ulvane::app::testing {

// The mutex guards the windows, positions, records, held work and exit code, because the shell may
// call in from its own threads. The public settings are read without it, so a test sets them while
// no other thread is calling.
class RecordingWindows : public WindowSystem {
 public:
  struct Event {
    std::string name;
    Json payload;
    // Empty for an event sent without naming a window.
    std::optional<std::string> target;
  };

  // Main exists from the start, hidden; "full" is absent until it is created or a test sets it as
  // shown.
  RecordingWindows() { windows_["main"] = false; }

  bool exists(std::string_view label) override {
    std::lock_guard lk(m_);
    return windows_.contains(std::string(label));
  }
  std::optional<bool> visible(std::string_view label) override {
    std::lock_guard lk(m_);
    auto it = windows_.find(std::string(label));
    // An unknown window gives no value, which differs from a known one that is hidden.
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  // One scale serves for each label, even one without a window.
  std::optional<double> scale_factor(std::string_view) override { return scale; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view l) override {
    std::lock_guard lk(m_);
    auto it = positions_.find(std::string(l));
    // Positions may be set before a window exists and stay after it is removed, so the window
    // itself has to be looked up as well.
    if (it == positions_.end() || !windows_.contains(std::string(l))) return std::nullopt;
    return it->second;
  }

  void show(std::string_view l) override { set_visible(l, true, "show"); }
  void hide(std::string_view l) override { set_visible(l, false, "hide"); }
  void focus(std::string_view l) override { record("focus " + std::string(l)); }
  void set_size(std::string_view l, std::int32_t w, std::int32_t h) override {
    record("size " + std::string(l) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_position(std::string_view l, std::int32_t x, std::int32_t y) override {
    // record() has released the mutex before place() takes it; holding it across both would lock
    // it twice on one thread.
    record("position " + std::string(l) + " " + std::to_string(x) + "," + std::to_string(y));
    place(std::string(l), x, y);
  }
  void set_always_on_top(std::string_view l, bool on) override {
    record("on_top " + std::string(l) + (on ? " true" : " false"));
  }
  void set_medallion(std::string_view l) override { record("medallion " + std::string(l)); }
  void unminimize(std::string_view l) override { record("unminimize " + std::string(l)); }
  void set_ignore_cursor(std::string_view l, bool ignore) override {
    record("ignore_cursor " + std::string(l) + (ignore ? " true" : " false"));
  }
  void set_solid_regions(std::string_view l, std::span<const Region> regions, double dpr) override {
    // Only the number of regions is kept, not their shapes. The ratio is written with six
    // decimals, as in "solid main 2 at 1.000000".
    record("solid " + std::string(l) + " " + std::to_string(regions.size()) + " at " + std::to_string(dpr));
  }
  std::expected<void, std::string> create_full_window(std::string_view title) override {
    // Recorded before the error is looked at, so a failed attempt shows among the calls too, while
    // the window is added only on success, and hidden.
    record("create full " + std::string(title));
    if (create_error) return std::unexpected(*create_error);
    std::lock_guard lk(m_);
    windows_["full"] = false;
    return {};
  }

  bool pointer_pressed() override { return pressed; }
  std::optional<MonitorRect> primary_work_area() override { return primary; }
  std::vector<MonitorRect> work_areas() override { return areas; }

  void emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) override {
    std::lock_guard lk(m_);
    // The views are copied into strings, as the caller's text may be gone when a test reads the
    // event.
    events_.push_back({std::string(event), payload, target ? std::optional<std::string>(std::string(*target)) : std::nullopt});
    changed_.notify_all();
  }

  bool post_to_main(std::function<void()> task) override {
    if (hold_posts) {
      std::lock_guard lk(m_);
      held_.push_back(std::move(task));
      return true;
    }
    // Runs on the caller's thread with the mutex free, so the task can call back into this class.
    task();
    return true;
  }
  void exit(int code) override {
    std::lock_guard lk(m_);
    exit_code_ = code;
    changed_.notify_all();
  }

  // Runs the posted work held so far, on the caller's thread.
  void run_held() {
    std::vector<std::function<void()>> now;
    {
      // The work is taken out under the mutex and run after its release, since a task may call in
      // here or post again. What is posted meanwhile, with hold_posts on, waits for the next run.
      std::lock_guard lk(m_);
      now.swap(held_);
    }
    for (auto& t : now) t();
  }

  std::vector<std::string> calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  std::vector<Event> events() {
    std::lock_guard lk(m_);
    return events_;
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(m_);
    // emit() wakes this wait as well; the condition sends it back to waiting until an exit code is
    // there or the limit has passed. An exit asked for earlier returns at once.
    changed_.wait_for(lk, limit, [&] { return exit_code_.has_value(); });
    return exit_code_;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lk(m_);
    windows_.erase(label);
  }
  // Where a window stands, as the user or the window manager left it.
  void place(const std::string& label, std::int32_t x, std::int32_t y) {
    std::lock_guard lk(m_);
    // Not recorded, so calls() shows only what came through the window system's interface.
    positions_[label] = {x, y};
  }
  void set_shown(const std::string& label, bool shown) {
    std::lock_guard lk(m_);
    // Also makes the window exist if the label is new, unlike show() and hide().
    windows_[label] = shown;
  }
  void clear_record() {
    std::lock_guard lk(m_);
    // Windows, positions, held work and the exit code stay.
    calls_.clear();
    events_.clear();
  }

  double scale = 1.0;
  std::optional<MonitorRect> primary;
  std::vector<MonitorRect> areas;
  bool hold_posts = false;
  // A mouse button held down, as during a drag.
  bool pressed = false;
  std::optional<std::string> create_error;

 private:
  void record(std::string line) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(line));
  }
  void set_visible(std::string_view l, bool v, const char* what) {
    std::lock_guard lk(m_);
    calls_.push_back(std::string(what) + " " + std::string(l));
    // A call for a missing window is recorded but does not bring the window into being.
    auto it = windows_.find(std::string(l));
    if (it != windows_.end()) it->second = v;
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::map<std::string, bool> windows_;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> positions_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::vector<std::function<void()>> held_;
  std::optional<int> exit_code_;
};

}  // namespace ulvane::app::testing
