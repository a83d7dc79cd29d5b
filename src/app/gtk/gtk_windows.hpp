// The window system on GTK3 and WebKitGTK 4.1 under X11. Every GTK and WebKit call runs on the main
// thread: a call from another thread is posted there (actions and events without waiting, queries
// waiting for the answer, which is why callers never wait while holding the `Shared` lock).
//
// Each window shows one page of the embedded table at ulvane://app/<path>: the scheme is secure and
// CORS-enabled (module scripts and the clipboard need a secure origin), serves the table only, puts the
// page policy on every answer and answers 404 for anything else. Each view has its own content
// manager with the bridge's handler, so a message names its window. Navigation off the origin (in
// frames too), new windows and permission requests are refused; messages count only from a page
// that is on the origin.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "app/gtk/embedded_assets.hpp"
#include "app/shell_state.hpp"
#include "appkit/app_paths.hpp"

typedef struct _GtkWidget GtkWidget;

typedef struct _WebKitWebContext WebKitWebContext;

namespace ulvane::app {

inline constexpr std::string_view kPageOrigin = "ulvane://app/";
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'";

// Serves `*pages` at kPageOrigin for every view of `web` (`pages` outlives the context).
void register_page_scheme(WebKitWebContext* web, const std::span<const EmbeddedAsset>* pages);

struct WindowSpec {
  std::string label;
  std::string page;  // path in the page table, without the leading "/"
  std::string title;
  int width = 0, height = 0;  // logical pixels
  int min_width = 0, min_height = 0;  // the least size of a resizable window (geometry hints)
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool skip_taskbar = false;
  bool keep_above = false;
};

struct GtkShellOptions {
  bool devtools = false;
  bool console_to_stdout = false;
  std::optional<WebViewFolders> web_data;  // none: the web view keeps nothing on disk
};

class GtkWindowSystem final : public WindowSystem {
 public:
  // Made on the main thread after GTK is initialised.
  GtkWindowSystem(std::span<const EmbeddedAsset> pages, GtkShellOptions options);
  ~GtkWindowSystem() override;

  // Set before the first window's page can call.
  void set_shell(Shell* shell) { shell_ = shell; }

  // Main thread only. The window is built hidden.
  std::expected<void, std::string> create_window(const WindowSpec& spec);

  // Runs the main loop until exit is asked, then ends the process with its code.
  [[noreturn]] void run();

  bool exists(std::string_view label) override;
  std::optional<bool> visible(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void set_size(std::string_view label, std::int32_t w, std::int32_t h) override;
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  void set_always_on_top(std::string_view label, bool on) override;
  void set_medallion(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void set_ignore_cursor(std::string_view label, bool ignore) override;
  std::expected<void, std::string> create_full_window(std::string_view title) override;
  void set_solid_regions(std::string_view label, std::span<const Region> regions, double dpr) override;
  bool pointer_pressed() override;
  // The X id of the window's own X window once it is realised.
  std::optional<unsigned long> x_window_id(std::string_view label);
  std::optional<MonitorRect> primary_work_area() override;
  std::vector<MonitorRect> work_areas() override;
  void emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) override;
  bool post_to_main(std::function<void()> task) override;
  void exit(int code) override;

  struct View;

 private:
  bool on_main() const { return std::this_thread::get_id() == main_thread_; }
  // A window that exists (one destroyed is gone).
  View* find(std::string_view label);
  void apply_solid_shape(View& v);
  // Runs `f` on the main thread: at once there, else posted (and, for a query, waited for).
  void act(std::function<void()> f);
  template <class R>
  R ask(std::function<R()> f);
  // Asks `f` of window `label` on the main thread; none when there is no such window.
  template <class T>
  std::optional<T> ask_window(std::string_view label, std::function<T(GtkWidget*)> f);

  std::thread::id main_thread_;
  GtkShellOptions options_;
  struct Context;
  std::unique_ptr<Context> context_;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
  Shell* shell_ = nullptr;
  std::atomic<bool> quitting_{false};
  int exit_code_ = 0;

  friend struct BridgeDispatch;
  friend struct ScreenWatch;
  friend struct TooltipGate;
};

}  // namespace ulvane::app
