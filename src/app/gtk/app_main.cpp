/*
 * Takes the program from its arguments to the running GTK loop, ending the process with an exit
 * code when a step fails. Installing or removing returns before any Library is opened. Otherwise
 * the Library, core, log and window state are settled first, then the display is opened, and the
 * window system, task pool, shell and update service are built on one another. These live as
 * statics because callbacks run from the loop use them after the setup code is done. setup_app
 * runs as the loop's first idle call.
 */
#include "app/gtk/app_main.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_identity.hpp"
#include "app/app_log.hpp"
#include "app/desktop_install.hpp"
#include "app/gtk/embedded_assets.hpp"
#include "app/gtk/gtk_tray.hpp"
#include "app/gtk/gtk_windows.hpp"
#include "app/gtk/x_cursor_probe.hpp"
#include "app/setup_hook.hpp"
#include "app/start_options.hpp"
#include "app/update_commands.hpp"
#include "appkit/app_paths.hpp"
#include "core/base/version.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"

namespace ulvane::app {

namespace {

// Does not return, so callers may use a checked value on the next line without an else branch.
[[noreturn]] void fail(int code, const std::string& text) {
  platform::write_to_stderr("ulvane-app: " + text + "\n");
  platform::end_process_now(code);
}

// An empty path is refused with its own message before it reaches the filesystem call. The result
// is made absolute against the current folder; the path need not exist.
std::filesystem::path absolute_or_fail(const std::filesystem::path& p, const char* what) {
  if (p.empty()) fail(1, std::string(what) + " is empty");
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) fail(1, std::string(what) + ": " + ec.message());
  return abs;
}

// What a test build divides its waits by (ULVANE_TEST_TIME_DIVISOR); a product build has no such knob.
int time_divisor() {
#ifdef ULVANE_TEST_TIMINGS
  // atoi gives 0 for text that is no number, and the max turns that or a negative value into 1, so
  // the divisions by this value are never by zero.
  if (const char* d = std::getenv("ULVANE_TEST_TIME_DIVISOR")) return std::max(1, std::atoi(d));
#endif
  return 1;
}

// --install and --uninstall: what was done on standard output, a failure on standard error.
int install_or_remove(bool install) {
  // Settled before either branch, as both installing and removing need the target places.
  auto places = install_places();
  if (!places) fail(1, "neither XDG_DATA_HOME nor HOME names a place to install to");
  std::expected<std::vector<std::string>, std::string> done;
  if (install) {
    auto program = platform::running_program_path();
    if (!program) fail(1, "couldn't tell where this program lies");
    // Declared outside the loop so that the expanded bytes the icons are made from live until the
    // install call has returned.
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<InstallIcon> icons;
    pictures.reserve(icon_assets().size());
    for (const auto& asset : icon_assets()) {
      int size = 0;
      // The size comes from the name: "medallion-256.png" gives 256, while "medallion.ico" does
      // not match and is passed over.
      if (std::sscanf(std::string(asset.path).c_str(), "medallion-%d.png", &size) != 1 || size <= 0) continue;
      auto png = expand_asset(asset);
      if (!png) fail(101, "the built-in picture " + std::string(asset.path) + " is broken");
      icons.push_back({size, pictures.emplace_back(std::move(*png))});
    }
    done = install_desktop_app(*program, *places, icons);
  } else {
    done = uninstall_desktop_app(*places);
  }
  // Both branches report through `done`, so a failure of either ends here with exit code 1 and
  // nothing on standard output.
  if (!done) fail(1, done.error());
  for (const auto& line : *done) platform::write_to_stdout(line + "\n");
  platform::write_to_stdout(install ? "Ulvane is installed: start it from the desktop's menu or " +
                                          (places->root / "bin" / "ulvane_app").string() + "\n"
                                    : "Ulvane is removed; the Library stays where it was.\n");
  return 0;
}

update::UpdateOptions update_options() {
  update::UpdateOptions o;
  // Whole milliseconds are divided, so a large divisor could round the delay to zero; 500 ms
  // divided by 1000 becomes 1 ms here.
  o.check_delay = std::max(o.check_delay / time_divisor(), std::chrono::milliseconds(1));
  return o;
}

}  // namespace

int app_main(int argc, char** argv, AppMainOptions main_options) {
  // Skips the program name, and copes with an argc of 0, where there is none to skip.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_start_args(args);
  if (auto* exit = std::get_if<StartExit>(&parsed)) {
    platform::write_to_stderr(exit->text + "\n");
    return 2;
  }
  const StartOptions& o = std::get<StartOptions>(parsed);
  // Handled before the Library is settled, so installing neither opens nor creates one.
  if (o.install || o.uninstall) return install_or_remove(o.install);

  std::filesystem::path mcp_exe = o.mcp_exe ? *o.mcp_exe : mcp_exe_path();
  std::filesystem::path library;
  std::optional<std::filesystem::path> demo_base;
  std::optional<connect::Profile> profile;
  if (o.demo) {
    if (o.demo_base) {
      demo_base = absolute_or_fail(*o.demo_base, "the demo base folder");
    } else {
      // Not the shared /tmp itself: this user's checked folder.
      auto folder = platform::user_socket_folder();
      if (!folder) fail(1, folder.error());
      demo_base = *folder / "ulvane-demo";
    }
    auto built = prepare_demo_library(*demo_base);
    if (!built) fail(1, built.error());
    library = *built;
    // The demo gets a profile inside its own base folder, so the folders made below are not those
    // in the user's home.
    profile = connect::Profile{*demo_base / "profile" / "home", *demo_base / "profile" / "appdata", false};
    std::error_code ec;
    for (const auto& dir : {profile->home / ".cursor", profile->appdata / "Claude"}) {
      // A folder that already exists is no error, so a demo can be started again on the same base.
      std::filesystem::create_directories(dir, ec);
      if (ec) fail(1, dir.string() + ": " + ec.message());
    }
  } else {
    library = absolute_or_fail(o.library ? *o.library : default_library_dir(), "the Library folder");
  }

  // Static because the shell built further down keeps using it from the loop and from task
  // threads.
  static Shared state;
  state.app = start_app_core(library, mcp_exe, profile, o.demo);
  std::filesystem::path ui_path = ui_state_path(demo_base);
  // The log path must be set before the first log_line below; it is derived from the window
  // state's path, so a demo's log follows its base folder.
  set_log_path(log_path_for(ui_path));
  UiState ui = load_ui_state(ui_path);
  log_line("v" + std::string(kUlvaneVersion) + " start; window state " + ui_path.string());
  if (o.smoke) {
    state.smoke = std::make_unique<SmokeTarget>();
    state.smoke->out = o.smoke_out;
  }
  state.started = std::chrono::steady_clock::now();
  state.demo = o.demo;
  state.win.ui = ui;
  state.win.ui_path = ui_path;
  state.win.float_frame = initial_float_frame();

  // Checked before the display is opened, so a build with a broken table ends with 101 even where
  // there is no display.
  if (auto broken = check_embedded_assets(main_options.full_page_table)) {
    platform::write_to_stderr("ulvane-app: the built-in configuration failed while being built: " + *broken + "\n");
    return 101;
  }

  // GDK reads this when it opens the display, so it has to come before gtk_init_check; afterwards
  // it would have no effect.
  gdk_set_allowed_backends("x11");
  // The desktop finds the program's desktop entry by this name (its windows' class).
  g_set_prgname(std::string(kAppId).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) fail(1, "cannot open the display");

#ifdef NDEBUG
  constexpr bool kDevtools = false;
#else
  constexpr bool kDevtools = true;
#endif
  // The order of these statics matters: the shell refers to the state, windows and tasks, and the
  // update host refers to the shell.
  static GtkWindowSystem windows(page_assets(),
                                 {kDevtools, main_options.console_to_stdout, web_view_folders(kAppId)});
  static TaskPool tasks(kShellTaskThreads, 4096);
  static Shell shell{state, windows, tasks, ShellTimings{}.scaled_down(time_divisor())};
  static ShellUpdateHost update_host(shell, args);
  static update::UpdateService updates(update_host, update_options());
  // The shell and the update service need each other, so the pointer is filled in once both exist;
  // the same goes for set_shell below. Both must be done before the loop starts.
  shell.updates = &updates;
  windows.set_shell(&shell);

  // The hooks are only stored here. No window, tray or pointer probe is made until setup_app calls
  // them inside the loop.
  SetupHooks hooks{
      [](bool pinned) {
        return windows.create_window({.label = std::string(kMainWindow),
                                      .page = "float.html",
                                      .title = "Ulvane",
                                      .width = 120,
                                      .height = 128,
                                      .resizable = false,
                                      .decorated = false,
                                      .transparent = true,
                                      .skip_taskbar = true,
                                      .keep_above = pinned});
      },
      [](std::string_view tooltip, bool pinned) { return build_gtk_tray(shell, tooltip, pinned); },
      // The hit-test thread's own connection to the display GDK opened; the X id of "main" comes once
      // from the main thread. A still pointer is asked for again at the far poll's pace.
      [display = std::string(gdk_display_get_name(gdk_display_get_default()))] {
        return std::make_shared<XCursorProbe>(display, [] { return windows.x_window_id(kMainWindow); },
                                              shell.timings.hit_poll_far);
      },
  };
  // The idle callback is a plain C function pointer and cannot capture, so the flags and hooks it
  // reads have to be statics.
  static SetupFlags flags{.smoke = o.smoke, .full = o.full};
  static SetupHooks setup = std::move(hooks);
  // The hook runs first inside the loop.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (auto done = setup_app(shell, setup, flags); !done) fail(1, done.error());
        // Removes the idle source, so the setup runs once.
        return G_SOURCE_REMOVE;
      },
      nullptr);
  windows.run();
}

}  // namespace ulvane::app
