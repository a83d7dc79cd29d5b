/*
 * Builds the AppCore that the app's operations share, ends its background task, and reports its
 * time and status. start_app_core fills in every part before it installs the event hook, which
 * feeds the same ring and channel that the rest of the app uses.
 */
#include "appkit/app_core.hpp"

#include <fmt/format.h>

#include "appkit/auto_compress.hpp"
#include "core/base/version.hpp"

namespace ulvane {

AppCore::~AppCore() {
  std::unique_ptr<AutoCompressTask> task;
  {
    // The lock covers only the move; the task is ended after its release, so nothing the task does
    // while ending can block on task_mutex held here.
    std::lock_guard lk(task_mutex);
    task = std::move(auto_compress_task);
  }
  task.reset();  // wakes the task; it ends without touching this AppCore again
}

std::shared_ptr<AppCore> start_app_core(std::filesystem::path library, std::filesystem::path mcp_exe,
                                        std::optional<connect::Profile> fixture_profile, bool demo,
                                        AppCoreOptions options) {
  auto core = std::make_shared<AppCore>();
  // Copies the path, because library is moved into the core further down; options.access is
  // likewise read before options is moved.
  core->backend = std::make_shared<Backend>(library, "ulvane-app", options.access);
  core->recent = std::make_shared<ActivityRing>();
  core->caller = with_session(caller_new(kAppBot), "app");
  core->library = std::move(library);
  core->mcp_exe = std::move(mcp_exe);
  core->fixture_profile = std::move(fixture_profile);
  core->demo = demo;
  core->options = std::move(options);
  // The hook gets the ring and the sender but not the AppCore, which owns the backend; a share of
  // the AppCore would form a cycle.
  core->backend->set_event_sink(activity_event_hook(core->recent, core->events));
  return core;
}

DateTime app_now(const AppCore& core) {
  // An empty function would throw when called, so the system clock serves when no clock was given.
  if (core.options.now) return core.options.now();
  return SystemClock().now();
}

Json library_status(AppCore& core) {
  const ModeStatus mode = core.backend->mode_status();
  Json bridge_url = nullptr;
  {
    // Held only while the address is read; without a bridge, bridge_url stays null.
    std::lock_guard lk(core.bridge_mutex);
    if (core.bridge) bridge_url = fmt::format("http://{}/mcp", core.bridge->address);
  }
  return Json{{"bridge_url", std::move(bridge_url)},
              {"demo", core.demo},
              {"library", core.library.string()},
              {"mcp_exe", core.mcp_exe.string()},
              {"message", mode.message},
              {"mode", mode.mode},
              {"real_profile", !core.fixture_profile.has_value()},
              {"version", std::string(kUlvaneVersion)}};
}

}  // namespace ulvane
