/*
 * Ends a smoke run by one of two paths. A page's ready call builds the report from the library
 * status and the time since start, writes it out, and leaves the exit to a pool task that releases
 * the app's services first. Beside it a detached thread sleeps out the time limit and then exits
 * with its own code; nothing cancels that thread, so it lasts until the process ends.
 */
#include "app/smoke_run.hpp"

#include <fstream>
#include <thread>

#include "appkit/app_start.hpp"
#include "platform/process.hpp"

namespace ulvane::app {

std::string smoke_report_text(const Json& status, std::chrono::milliseconds to_ready, std::uint32_t tiles,
                              const std::string& tab) {
  auto member = [&](const char* key) { return status.is_object() && status.contains(key) ? status[key] : Json(nullptr); };
  Json report = {
      {"demo", member("demo")},
      {"library", member("library")},
      {"mode", member("mode")},
      {"ms_to_ready", std::max<std::int64_t>(0, to_ready.count())},
      {"ok", tiles > 0},
      {"tab", tab},
      {"tiles", tiles},
  };
  return json_pretty(report);
}

void quit_with_code(Shell& shell, std::shared_ptr<AppCore> app, int code) {
  app_release(*app);
  shell.windows.exit(code);
}

CommandAnswer ui_ready_command(Shell& shell, const CommandArgs& args, std::string_view) {
  if (!shell.state.smoke) return Json(nullptr);
  auto tiles = static_cast<std::uint32_t>(args[0]->get<std::uint64_t>());
  auto tab = args[1]->get<std::string>();
  Json status = library_status(*shell.state.app);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shell.state.started);
  std::string text = smoke_report_text(status, elapsed, tiles, tab);
  {
    std::lock_guard lk(shell.state.smoke->mutex);
    // Taking the path out under the lock lets one report write the file; a later one finds nothing
    // here but still prints and submits its exit.
    if (auto out = std::exchange(shell.state.smoke->out, std::nullopt)) {
      std::ofstream f(*out, std::ios::binary | std::ios::trunc);
      f << text;  // a report file that cannot be written still leaves the report on standard output
    }
  }
  platform::write_to_stdout(text + "\n");
  int code = tiles > 0 ? 0 : kSmokeNoTiles;
  // The copied pointer keeps the app core alive until the task has released it, whatever happens
  // to the shared state's handle.
  shell.tasks.submit([&shell, app = shell.state.app, code] { quit_with_code(shell, app, code); });
  return Json(nullptr);
}

bool start_smoke_timeout(Shell& shell) {
  try {
    std::thread([&shell] {
      std::this_thread::sleep_for(shell.timings.smoke_timeout);
      platform::write_to_stderr("ulvane-app: smoke test timed out\n");
      // This only asks for the exit; if the process is still there after the grace time, the call
      // below ends it.
      shell.windows.exit(kSmokeTimedOut);
      // A main loop that is blocked never takes the exit; the run must still end.
      std::this_thread::sleep_for(shell.timings.smoke_exit_grace);
      platform::end_process_now(kSmokeTimedOut);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace ulvane::app
