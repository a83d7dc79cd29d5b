// A Shell over a recording window system and a temporary folder, for the shell's unit tests. The app
// core points at a Library folder in that folder and is never attached unless a test does so.
#pragma once

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

#include "app/app_log.hpp"
#include "app/command_router.hpp"
#include "app/shell_state.hpp"
#include "app/update_commands.hpp"
#include "appkit/app_start.hpp"
#include "recording_windows.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane::app::testing {

// The updater's checks go to a port where nothing listens, so they fail at once, as on a PC without a
// network; ULVANE_UPDATE_URL reads as `update_url`.
inline update::UpdateOptions offline_update_options(std::optional<std::string> update_url) {
  update::UpdateOptions o;
  o.env = [update_url](const char* name) -> std::optional<std::string> {
    if (update_url && std::string_view(name) == "ULVANE_UPDATE_URL") return update_url;
    return std::nullopt;
  };
  o.endpoint = "https://127.0.0.1:1/ulvane/latest.json";
  o.check_delay = std::chrono::milliseconds(100);
  return o;
}

struct ShellFixture {
  explicit ShellFixture(bool demo = false, std::optional<std::string> update_url = std::nullopt,
                        ShellClock& clock = steady_shell_clock())
      : clock(clock), updates(update_host, offline_update_options(std::move(update_url))) {
    shell.updates = &updates;
    // The Library's pipe lies in this test's own folder.
    ::setenv("ULVANE_PIPE_DIR", (dir.path() / "pipes").c_str(), 1);
    state.app = start_app_core(dir.path() / "library", dir.path() / "ulvane-mcp", std::nullopt, demo);
    state.demo = demo;
    state.started = std::chrono::steady_clock::now();
    state.win.ui_path = dir.path() / "ui-state.json";
    state.win.float_frame = initial_float_frame();
    set_log_path(dir.path() / "ulvane-app.log");
  }
  // The app's services end first, so the activity relay sees its channel close and the pool can join.
  ~ShellFixture() {
    state.update_timer.reset();
    app_release(*state.app);
    state.app.reset();
  }
  std::string log() { return read_text(dir.path() / "ulvane-app.log"); }
  static std::string read_text(const std::filesystem::path& p);

  ShellClock& clock;
  ulvane::testing::TempDir dir;
  Shared state;
  RecordingWindows windows;
  TaskPool tasks{kShellTaskThreads, 1024};
  Shell shell{state, windows, tasks, ShellTimings{}, clock};
  ShellUpdateHost update_host{shell, {}};
  update::UpdateService updates;
};

inline std::string ShellFixture::read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ulvane::app::testing

namespace ulvane::app::testing {
// The failure text of an expected value, empty on success.
template <class E>
std::string error_of(const E& e) {
  return e ? std::string() : e.error();
}
}  // namespace ulvane::app::testing

namespace ulvane::app::testing {
// One page call through the router from window "main", waited for.
inline CommandAnswer call(ShellFixture& f, std::string_view name, const Json& args) {
  std::promise<CommandAnswer> p;
  auto done = p.get_future();
  command_router(f.shell, name, args, "main", [&p](CommandAnswer a) { p.set_value(std::move(a)); });
  return done.get();
}
}  // namespace ulvane::app::testing
