/*
 * Shows the program's pages in WebKitGTK views, one in each labelled top-level window, and carries
 * out the shell's window operations on them. GTK work belongs to the main thread: act passes a
 * task there without waiting, ask waits for its result, and both run it in place when already
 * there. Pages load from the embedded table through serve_page_file, their messages come in at
 * BridgeDispatch::received, and emit carries events back to them. Window events go to the shell
 * once shell_ is set. Compositor changes, new regions and the mapping of a window all lead to
 * apply_solid_shape.
 */
#include "app/gtk/gtk_windows.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <future>

#include "app/bridge_message.hpp"
#include "app/command_router.hpp"
#include "app/gtk/bridge.hpp"
#include "app/gtk/gtk_window_events.hpp"
#include "app/gtk/x_shapes.hpp"
#include "app/window_icons.hpp"
#include "appkit/float_geometry.hpp"
#include "platform/process.hpp"

namespace ulvane::app {

// One labelled window and its page. Signal handlers hold plain pointers to a View, so it must keep
// its address; views_ stores it behind a unique_ptr for that. The entry stays in views_ after the
// window is destroyed, with window and view set to null, and find then treats it as absent.
struct GtkWindowSystem::View {
  GtkWindowSystem* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The areas its page draws, for the shape while nothing composites.
  std::vector<Region> solid;
  double solid_dpr = 1.0;
  bool transparent = false;
  // The view's own acceleration policy, while a compositor runs.
  WebKitHardwareAccelerationPolicy accelerated = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  // The opaque root its page gets while nothing composites.
  WebKitUserStyleSheet* black_root = nullptr;
};

namespace {

// A transparent window on a screen that nothing composites gets its page drawn without WebKit's accelerated
// compositing: through it, WebKit leaves a strip of the cut window unpainted (the open menu's top rows).
// Drawn that way, each repainted area is laid over what the view held before, so a translucent menu let
// the section before show through. The page's root is painted black then: the X server shows the window's
// pixels as if over black while nothing composites, so the page looks the same, and every pixel covers.
void match_compositing(GtkWindowSystem::View& v) {
  // Opaque windows keep WebKit's own settings, and view is null once the window has been
  // destroyed.
  if (!v.transparent || !v.view) return;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(v.view)));
  WebKitSettings* settings = webkit_web_view_get_settings(v.view);
  const auto want = composited ? v.accelerated : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  // Compared first, so a call that finds the right policy in place leaves the settings alone.
  if (webkit_settings_get_hardware_acceleration_policy(settings) != want)
    webkit_settings_set_hardware_acceleration_policy(settings, want);
  // black_root is also the record of whether the sheet is installed, so repeated calls in the same
  // state neither add it twice nor remove it twice. The reference held here is dropped when the
  // sheet is removed.
  if (composited && v.black_root) {
    webkit_user_content_manager_remove_style_sheet(v.content, v.black_root);
    webkit_user_style_sheet_unref(v.black_root);
    v.black_root = nullptr;
  } else if (!composited && !v.black_root) {
    v.black_root =
        webkit_user_style_sheet_new("html { background-color: #000 !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(v.content, v.black_root);
  }
}

}  // namespace

// The page scheme's handler is given the address of pages, so a Context has to stay in place for
// as long as web can ask for files.
struct GtkWindowSystem::Context {
  std::span<const EmbeddedAsset> pages;
  WebKitWebContext* web = nullptr;
  // Medallion pictures by pixel size; filled on the main thread and kept for the run.
  std::map<std::uint32_t, GdkPixbuf*> icons;
};

namespace {

// A task handed to the main loop; the source's destroy notice frees it, run or not.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removes the source after one run, so a posted task is not repeated.
  return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// False for null too, which WebKit returns for a view that has loaded nothing yet. The file
// handler, the navigation policy, the page bridge and emit all use this same test.
bool own_uri(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// Answers a request for a page file from the embedded table. A foreign address, an unknown path
// and an asset that does not expand all leave bytes empty and get the same 404, so a request is
// finished on either path.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* pages = static_cast<std::span<const EmbeddedAsset>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string path;
  if (own_uri(uri)) {
    path = webkit_uri_scheme_request_get_path(request);
    bytes = asset_bytes(*pages, path);
  }
  // g_bytes_new copies the data, so WebKit can go on reading the stream after the expanded vector
  // is gone. A missing file gets an empty body, which still gives the response a valid stream and
  // a length of 0.
  GBytes* body = bytes ? g_bytes_new(bytes->data(), bytes->size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPagePolicy).c_str());
  // The response takes over the headers, which is why they are not released with the other objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (bytes) {
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(asset_content_type(path)).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  // The releases that follow drop just this function's references; WebKit keeps its own for as
  // long as it reads.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// TRUE tells WebKit that the decision was made here, FALSE leaves it to the default. Requests for
// a new window are ignored whatever their address, navigation is ignored unless it goes to the
// program's own pages, and response decisions fall through to the default.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!own_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE ends the handling here, so the request is refused without asking the user.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A null answer to "create" means that no view is made for the page's request.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// The floating window shows no tooltip while its menu is open: one would lie over the menu's own
// section buttons, which need no explaining. Stopping the signal keeps the page's tooltip from being
// asked for at all.
struct TooltipGate {
  static gboolean query(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
    auto* v = static_cast<GtkWindowSystem::View*>(data);
    Shell* shell = v->owner->shell_;
    if (v->label != kMainWindow || !shell) return FALSE;
    bool open;
    {
      // Held just for reading the flag and released before the signal is stopped, so no GTK call
      // runs under the lock.
      std::lock_guard lk(shell->state.win_mutex);
      open = shell->state.win.menu_open;
    }
    if (open) g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
  }
};

namespace {

// The seven other names are tested and SouthWest is what remains, so text that matches none of
// them gives that corner as well.
GdkWindowEdge resize_edge(std::string_view d) {
  if (d == "North") return GDK_WINDOW_EDGE_NORTH;
  if (d == "South") return GDK_WINDOW_EDGE_SOUTH;
  if (d == "East") return GDK_WINDOW_EDGE_EAST;
  if (d == "West") return GDK_WINDOW_EDGE_WEST;
  if (d == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (d == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (d == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

// Where the pointer is, in GDK units of the root window, for the drags the pages start.
std::pair<gint, gint> pointer_position() {
  // Without a seat the result is 0,0.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0, y = 0;
  if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  return {x, y};
}

// GDK reports the work area in its own scaled units. At scale 2, an area at 1920,0 of 1920 x 1040
// becomes 3840,0 and 3840 x 2080 physical pixels.
MonitorRect physical_work_area(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

}  // namespace

// A page's message: run on the main thread; the reply goes back there.
struct BridgeDispatch {
  // Settles the promise the page is waiting on: an answer becomes a value in the page's own
  // JavaScript context, an error rejects the promise with its text. Main thread only, as it calls
  // into WebKit.
  static void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const CommandAnswer& answer) {
    if (answer) {
      std::string text = json_compact(*answer);
      JSCValue* value = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
  }

  // Handles one message from a page, which is a command, an event to pass on or a window action.
  // It returns TRUE on all paths, since the reply is either sent here or held for later by the
  // command's callback.
  static gboolean received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* v = static_cast<GtkWindowSystem::View*>(data);
    GtkWindowSystem* ws = v->owner;
    JSCContext* js = jsc_value_get_context(value);
    // Only our own pages speak to the shell.
    if (!own_uri(webkit_web_view_get_uri(v->view)) || !ws->shell_) {
      webkit_script_message_reply_return_error_message(reply, std::string(kBridgeRefused).c_str());
      return TRUE;
    }
    // A value without a JSON form can give null, which reaches the parser as empty text. The
    // string belongs to this function and is freed once it has been parsed.
    char* text = jsc_value_to_json(value, 0);
    auto message = parse_bridge_message(text ? text : "");
    g_free(text);
    if (!message) {
      webkit_script_message_reply_return_error_message(reply, message.error().c_str());
      return TRUE;
    }
    if (auto* cmd = std::get_if<BridgeCommand>(&*message)) {
      // The command may answer after this handler has returned, so the reply and the context are
      // kept alive until then. deliver gives both references back, so the callback must not run it
      // more than once.
      webkit_script_message_reply_ref(reply);
      g_object_ref(js);
      command_router(*ws->shell_, cmd->name, cmd->args, v->label, [ws, reply, js](CommandAnswer answer) {
        auto deliver = [reply, js, answer = std::move(answer)] {
          reply_with(reply, js, answer);
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        };
        // A command can finish on another thread, but the reply has to be sent from the main one.
        // When the program is already ending the post is refused and the page gets no reply.
        if (ws->on_main()) deliver();
        else (void)ws->post_to_main(std::move(deliver));
      });
      return TRUE;
    }
    if (auto* e = std::get_if<BridgeEmit>(&*message)) {
      // This already runs on the main thread, so emit hands the event to the views at once. The
      // null reply means it was handed over, not that a page has processed it.
      ws->emit(e->event, e->payload, e->target ? std::optional<std::string_view>(*e->target) : std::nullopt);
      reply_with(reply, js, Json(nullptr));
      return TRUE;
    }
    const auto& w = std::get<BridgeWindow>(*message);
    GtkWindow* win = GTK_WINDOW(v->window);
    // Actions that give no result, such as minimize, reply with null.
    Json answer = nullptr;
    if (w.action == "label") {
      answer = v->label;
    } else if (w.action == "minimize") {
      gtk_window_iconify(win);
    } else if (w.action == "toggle_maximize") {
      if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
      else gtk_window_maximize(win);
    } else if (w.action == "is_maximized") {
      answer = static_cast<bool>(gtk_window_is_maximized(win));
    } else if (w.action == "start_drag") {
      auto [x, y] = pointer_position();
      // The window manager takes the pointer over from here. Button 1 is the one whose release
      // ends the drag, and the position is in root coordinates, as the call expects.
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    } else if (w.action == "start_resize_drag") {
      auto [x, y] = pointer_position();
      // direction is read without a test here, so a start_resize_drag message must carry one by
      // this point.
      gtk_window_begin_resize_drag(win, resize_edge(*w.direction), 1, x, y, GDK_CURRENT_TIME);
    }
    reply_with(reply, js, answer);
    return TRUE;
  }
};

// WebKit keeps the pages pointer as the handler's data, so the span must outlive the web context.
// Marking the scheme secure lets its pages count as a secure context, and marking it CORS-enabled
// lets requests to it follow the CORS rules instead of being refused for their scheme.
void register_page_scheme(WebKitWebContext* web, const std::span<const EmbeddedAsset>* pages) {
  webkit_web_context_register_uri_scheme(web, "ulvane", serve_page_file, const_cast<std::span<const EmbeddedAsset>*>(pages),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ulvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ulvane");
}

// A compositor that starts or stops changes whether the floating window needs its cut.
struct ScreenWatch {
  static void composited_changed(GdkScreen*, gpointer data) {
    auto* ws = static_cast<GtkWindowSystem*>(data);
    // Destroyed windows are still in the map and are skipped. For the others the drawing mode is
    // matched first, then the window's shape is set again from the regions stored last.
    for (auto& [label, v] : ws->views_) {
      if (!v->window) continue;
      match_compositing(*v);
      ws->apply_solid_shape(*v);
    }
  }
};

// The constructing thread is recorded as the main thread, so this object must be made on the
// thread that later calls run.
GtkWindowSystem::GtkWindowSystem(std::span<const EmbeddedAsset> pages, GtkShellOptions options)
    : main_thread_(std::this_thread::get_id()), options_(options), context_(std::make_unique<Context>()) {
  context_->pages = pages;
  // With web_data, the site data and cache are kept in the given folders. Without it the manager
  // is ephemeral and writes nothing to disk.
  WebKitWebsiteDataManager* data =
      options.web_data ? webkit_website_data_manager_new("base-data-directory", options.web_data->data.c_str(),
                                                         "base-cache-directory", options.web_data->cache.c_str(), nullptr)
                       : webkit_website_data_manager_new_ephemeral();
  context_->web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered before any view exists, so the first load already finds the handler.
  register_page_scheme(context_->web, &context_->pages);
  // Both pages are dark; WebKitGTK draws native controls and the open list of a <select> in the GTK
  // theme's look, so the theme's dark variant keeps them readable inside the pages.
  if (GtkSettings* gtk = gtk_settings_get_default())
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "composited-changed", G_CALLBACK(ScreenWatch::composited_changed), this);
}

// Defined here, not in the header, because destroying the unique_ptrs to Context and View needs
// both types complete.
GtkWindowSystem::~GtkWindowSystem() = default;

// Null both for an unknown label and for a window already destroyed, so callers can use window
// without a further test. It reads views_ without a lock and is meant for the main thread.
GtkWindowSystem::View* GtkWindowSystem::find(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() || !it->second->window ? nullptr : it->second.get();
}

// Builds a window and starts loading its page, but does not show it; show does that later. It
// makes GTK calls directly, so it must run on the main thread, as create_full_window arranges. A
// label stays taken after its window is destroyed, because the entry remains in views_.
std::expected<void, std::string> GtkWindowSystem::create_window(const WindowSpec& spec) {
  if (views_.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists already");
  auto v = std::make_unique<View>();
  v->owner = this;
  v->label = spec.label;
  v->content = webkit_user_content_manager_new();
  // Registered before the page is loaded, so the handler is there when the page's first script
  // runs.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(v->content, kBridgeHandler.data(), nullptr))
    return std::unexpected(std::string("couldn't register the page bridge"));
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
  g_signal_connect(v->content, signal.c_str(), G_CALLBACK(BridgeDispatch::received), v.get());

  // Both properties can be given just at construction, so the view is made with g_object_new
  // instead of being set up afterwards.
  v->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_->web, "user-content-manager",
                                         v->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(v->view);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(v->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(v->view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(v->view, "create", G_CALLBACK(refuse_new_view), nullptr);
  // The pointer stays valid when v is moved into views_ below: the move passes on ownership and
  // leaves the View where it is.
  g_signal_connect(v->view, "query-tooltip", G_CALLBACK(TooltipGate::query), v.get());

  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(v->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorated);
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_keep_above(win, spec.keep_above);
  gtk_window_set_default_size(win, spec.width, spec.height);
  // A window that cannot be resized takes the size it asks for; one that can keeps a least size.
  if (!spec.resizable) gtk_widget_set_size_request(v->window, spec.width, spec.height);
  // Zero in both means no least size, and no hint is set. For the full window this gives 720 x
  // 420.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry least{};
    least.min_width = spec.min_width;
    least.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &least, GDK_HINT_MIN_SIZE);
  }
  // The parts work together: an RGBA visual gives the window an alpha channel, app-paintable stops
  // GTK from filling it with the theme's background, and the clear colour does the same for the
  // view. The visual has to be chosen before the window is realized.
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(v->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(v->window, rgba);
    gtk_widget_set_app_paintable(v->window, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(v->view, &clear);
    v->transparent = true;
    // Saved before match_compositing, which may set the policy to NEVER; read afterwards, that
    // would pass for the view's own policy and be kept once a compositor starts.
    v->accelerated = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(v->view));
    match_compositing(*v);
  }
  View* raw = v.get();
  watch_window_events(
      v->window,
      [this, raw](const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::destroyed) {
          // Gone with its view: no call reaches it again.
          raw->window = nullptr;
          raw->view = nullptr;
        }
        // Comes after the pointers are cleared, so shell code that reacts to the end of a window
        // already finds it absent. For a close request, the shell's answer decides whether the
        // window stays.
        if (shell_) return on_window_event(*shell_, raw->label, e);
        // Before the shell is set a close only hides: the program keeps its windows.
        if (e.kind == WindowEvent::Kind::close_requested && raw->window) gtk_widget_hide(raw->window);
        // True refuses the close, so GTK does not destroy the window that was just hidden. For
        // other events the value is not used.
        return e.kind == WindowEvent::Kind::close_requested;
      },
      [this, raw] { apply_solid_shape(*raw); });
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->view));
  gtk_widget_show(GTK_WIDGET(v->view));
  std::string uri = std::string(kPageOrigin) + spec.page;
  // Loading goes on asynchronously, so the window is already in views_ when its page can first
  // send or receive anything.
  webkit_web_view_load_uri(v->view, uri.c_str());
  views_.emplace(spec.label, std::move(v));
  return {};
}

// Does not wait, and drops the task when the program is ending. Callers capture copies of their
// labels and data, because the views they were given may be gone when the task runs.
void GtkWindowSystem::act(std::function<void()> f) {
  if (on_main()) f();
  else (void)post_to_main(std::move(f));
}

// Runs f on the main thread and returns its result. Called there, it runs f directly, since
// waiting for a task that this same thread has to run would block for good. Another thread waits,
// so it must not hold a lock the main thread may want, such as win_mutex, which TooltipGate::query
// takes.
template <class R>
R GtkWindowSystem::ask(std::function<R()> f) {
  if (on_main()) return f();
  // std::function needs something it can copy and a packaged_task can just be moved, so the posted
  // lambda shares it through a pointer.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto answer = task->get_future();
  // When the program is ending the caller gets an empty value at once: false, no value or an empty
  // list, depending on R.
  if (!post_to_main([task] { (*task)(); })) return R{};
  return answer.get();
}

bool GtkWindowSystem::exists(std::string_view label) {
  std::string l(label);
  return ask<bool>([this, l] { return find(l) != nullptr; });
}

// Calls f with the live window on the main thread. An empty result means either that there is no
// such window or that the program is ending; callers cannot tell the two apart.
template <class T>
std::optional<T> GtkWindowSystem::ask_window(std::string_view label, std::function<T(GtkWidget*)> f) {
  return ask<std::optional<T>>([this, l = std::string(label), f = std::move(f)]() -> std::optional<T> {
    View* v = find(l);
    if (!v) return std::nullopt;
    return f(v->window);
  });
}

std::optional<bool> GtkWindowSystem::visible(std::string_view label) {
  return ask_window<bool>(label, [](GtkWidget* w) { return static_cast<bool>(gtk_widget_get_visible(w)); });
}

std::optional<double> GtkWindowSystem::scale_factor(std::string_view label) {
  return ask_window<double>(label, [](GtkWidget* w) { return static_cast<double>(gtk_widget_get_scale_factor(w)); });
}

// Given in physical pixels, as set_position takes them: at scale 2, a GTK position of 100,50 is
// reported as 200,100.
std::optional<std::pair<std::int32_t, std::int32_t>> GtkWindowSystem::outer_position(std::string_view label) {
  return ask_window<std::pair<std::int32_t, std::int32_t>>(label, [](GtkWidget* w) {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    const int s = gtk_widget_get_scale_factor(w);
    return std::pair<std::int32_t, std::int32_t>{x * s, y * s};
  });
}

void GtkWindowSystem::show(std::string_view label) {
  act([this, l = std::string(label)] {
    if (View* v = find(l)) gtk_widget_show(v->window);
  });
}

void GtkWindowSystem::hide(std::string_view label) {
  act([this, l = std::string(label)] {
    if (View* v = find(l)) gtk_widget_hide(v->window);
  });
}

// Presenting also shows a hidden window and raises it, besides asking for the focus.
void GtkWindowSystem::focus(std::string_view label) {
  act([this, l = std::string(label)] {
    if (View* v = find(l)) gtk_window_present(GTK_WINDOW(v->window));
  });
}

// Takes physical pixels and divides by the scale, rounding down: 301 x 200 at scale 2 asks for 150
// x 100. A result of 0 is raised to 1, because GTK accepts no empty size.
void GtkWindowSystem::set_size(std::string_view label, std::int32_t w, std::int32_t h) {
  act([this, l = std::string(label), w, h] {
    View* v = find(l);
    if (!v) return;
    int s = std::max(gtk_widget_get_scale_factor(v->window), 1);
    int gw = std::max(w / s, 1), gh = std::max(h / s, 1);
    // A window that cannot be resized takes the size it asks for, not the one it is given.
    if (!gtk_window_get_resizable(GTK_WINDOW(v->window))) gtk_widget_set_size_request(v->window, gw, gh);
    gtk_window_resize(GTK_WINDOW(v->window), gw, gh);
  });
}

// The division drops the remainder, toward zero: at scale 2, x = 101 gives 50 and x = -101 gives
// -50.
void GtkWindowSystem::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
  act([this, l = std::string(label), x, y] {
    View* v = find(l);
    if (!v) return;
    int s = std::max(gtk_widget_get_scale_factor(v->window), 1);
    gtk_window_move(GTK_WINDOW(v->window), x / s, y / s);
  });
}

void GtkWindowSystem::set_always_on_top(std::string_view label, bool on) {
  act([this, l = std::string(label), on] {
    if (View* v = find(l)) gtk_window_set_keep_above(GTK_WINDOW(v->window), on);
  });
}

void GtkWindowSystem::set_medallion(std::string_view label) {
  act([this, l = std::string(label)] {
    View* v = find(l);
    if (!v) return;
    auto picture = [this](std::uint32_t size) -> GdkPixbuf* {
      // A size that was decoded once is reused by all windows. A failure is not stored, so the
      // next call tries again.
      if (auto it = context_->icons.find(size); it != context_->icons.end()) return it->second;
      std::optional<std::vector<std::uint8_t>> png;
      // The 256 pixel picture is a file of its own; other sizes are taken from the .ico, where
      // pick_icon_entry chooses the entry.
      if (size == 256) {
        png = asset_bytes(icon_assets(), "medallion-256.png");
      } else if (auto ico = asset_bytes(icon_assets(), "medallion.ico")) {
        auto dir = read_ico_directory(*ico);
        if (auto pick = dir ? pick_icon_entry(*dir, size) : std::nullopt) {
          const IcoEntry& e = (*dir)[*pick];
          // Copies the entry's bytes out of the file. An offset of 1000 and a size of 500 take
          // bytes 1000 to 1499, so both numbers must lie within the file.
          png.emplace(ico->begin() + static_cast<std::ptrdiff_t>(e.offset),
                      ico->begin() + static_cast<std::ptrdiff_t>(e.offset + e.size));
        }
      }
      if (!png) return nullptr;
      GInputStream* in = g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
      // Scaled to exactly size x size without keeping proportions, so an entry of another size
      // still gives the size asked for.
      GdkPixbuf* pix = gdk_pixbuf_new_from_stream_at_scale(in, static_cast<int>(size), static_cast<int>(size), FALSE, nullptr, nullptr);
      g_object_unref(in);
      if (pix) context_->icons[size] = pix;
      return pix;
    };
    GList* list = nullptr;
    for (auto size : window_icon_sizes(gtk_widget_get_scale_factor(v->window)))
      if (GdkPixbuf* p = picture(size)) list = g_list_append(list, p);
    // The window takes its own references to the pictures, so just the list is freed and the cache
    // keeps the pixbufs. Sizes that failed are left out.
    gtk_window_set_icon_list(GTK_WINDOW(v->window), list);
    g_list_free(list);
  });
}

void GtkWindowSystem::unminimize(std::string_view label) {
  act([this, l = std::string(label)] {
    if (View* v = find(l)) gtk_window_deiconify(GTK_WINDOW(v->window));
  });
}

// The GdkWindow exists once the window is realized; before that, the call changes nothing and is
// not remembered.
void GtkWindowSystem::set_ignore_cursor(std::string_view label, bool ignore) {
  act([this, l = std::string(label), ignore] {
    View* v = find(l);
    if (GdkWindow* w = v ? gtk_widget_get_window(v->window) : nullptr) set_input_passthrough(w, ignore);
  });
}

std::expected<void, std::string> GtkWindowSystem::create_full_window(std::string_view title) {
  using Made = std::optional<std::expected<void, std::string>>;
  // The outer optional is needed because a default std::expected<void, ...> means success. Asked
  // for directly, a task refused at the end of the program would look like a window that was made.
  Made made = ask<Made>([this, t = std::string(title)]() -> Made {
    return create_window({.label = std::string(kFullWindow),
                          .page = "index.html",
                          .title = t,
                          .width = 1280,
                          .height = 820,
                          .min_width = 720,
                          .min_height = 420,
                          .resizable = true,
                          .decorated = false,
                          .transparent = true,
                          .skip_taskbar = false});
  });
  if (!made) return std::unexpected(std::string("the program is ending"));
  return *made;
}

// Does nothing before the window is realized. The regions are kept in the View, so the callback
// that runs on mapping can apply those that came earlier.
void GtkWindowSystem::apply_solid_shape(View& v) {
  if (GdkWindow* w = v.window ? gtk_widget_get_window(v.window) : nullptr) set_solid_shape(w, v.solid, v.solid_dpr);
}

void GtkWindowSystem::set_solid_regions(std::string_view label, std::span<const Region> regions, double dpr) {
  act([this, l = std::string(label), r = std::vector<Region>(regions.begin(), regions.end()), dpr]() mutable {
    View* v = find(l);
    if (!v) return;
    v->solid = std::move(r);
    v->solid_dpr = dpr;
    apply_solid_shape(*v);
  });
}

bool GtkWindowSystem::pointer_pressed() {
  return ask<bool>([] {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    // The server's answer, so a drag that the window manager holds counts too.
    GdkModifierType mask{};
    // The mask holds the buttons that are down now; any of the first three counts as pressed.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
  });
}

// Empty for an unknown or unrealized window, and for one that is not on X11, where no such id
// exists.
std::optional<unsigned long> GtkWindowSystem::x_window_id(std::string_view label) {
  return ask<std::optional<unsigned long>>([this, l = std::string(label)]() -> std::optional<unsigned long> {
    View* v = find(l);
    GdkWindow* w = v ? gtk_widget_get_window(v->window) : nullptr;
    if (!w || !GDK_IS_X11_WINDOW(w)) return std::nullopt;
    return gdk_x11_window_get_xid(w);
  });
}

std::optional<MonitorRect> GtkWindowSystem::primary_work_area() {
  return ask<std::optional<MonitorRect>>([]() -> std::optional<MonitorRect> {
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) return std::nullopt;
    return physical_work_area(m);
  });
}

// Listed in GDK's monitor order, in physical pixels; empty when the program is ending.
std::vector<MonitorRect> GtkWindowSystem::work_areas() {
  return ask<std::vector<MonitorRect>>([] {
    std::vector<MonitorRect> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(physical_work_area(m));
    return out;
  });
}

void GtkWindowSystem::emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) {
  // The name and the payload's text go in as arguments of a fixed function, never into its source.
  std::string name(event), text = json_compact(payload);
  std::optional<std::string> only = target ? std::optional<std::string>(std::string(*target)) : std::nullopt;
  act([this, name, text, only] {
    static constexpr std::string_view kCall =
        "if (typeof globalThis.__ulvaneEvent === 'function') globalThis.__ulvaneEvent(name, payload);";
    static_assert(kEventFunction == "__ulvaneEvent");
    for (auto& [label, v] : views_) {
      if (only && label != *only) continue;
      // Destroyed views are passed over, and so is a view that is not showing one of the program's
      // own pages.
      if (!v->view || !own_uri(webkit_web_view_get_uri(v->view))) continue;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
      // The page's function receives the payload as JSON text, not as an object.
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
      // No callback is given, so the outcome is not reported. A page that has not defined its
      // event function yet misses the event, since nothing queues it.
      webkit_web_view_call_async_javascript_function(v->view, kCall.data(), static_cast<gssize>(kCall.size()),
                                                     g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
  });
}

// False once exit has taken effect, and the task is then dropped without running. Called from
// inside the main loop, the task runs before this returns.
bool GtkWindowSystem::post_to_main(std::function<void()> task) {
  if (quitting_.load()) return false;
  // From another thread this queues the task on the main loop; a task that never runs is freed with it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                             drop_posted);
  return true;
}

// Can be called from any thread. The high priority puts it ahead of the tasks post_to_main has
// queued, and it does not go through post_to_main itself, which refuses work once quitting_ is
// set.
void GtkWindowSystem::exit(int code) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, run_posted, new std::function<void()>([this, code] {
                               // The first call wins: after exit(0) and then exit(1), the code
                               // stays 0 and the loop is told to quit once.
                               if (quitting_.exchange(true)) return;
                               exit_code_ = code;
                               gtk_main_quit();
                             }),
                             drop_posted);
}

// Blocks until exit stops the loop, then ends the process with the code recorded there.
void GtkWindowSystem::run() {
  gtk_main();
  platform::end_process_now(exit_code_);
}

}  // namespace ulvane::app
