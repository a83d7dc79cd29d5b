#include "app/gtk/gtk_window_events.hpp"

#include <array>
#include <optional>

namespace ulvane::app {

namespace {

using Kind = WindowEvent::Kind;
using Geometry = std::array<std::int32_t, 4>;  // x, y, w, h in physical pixels

struct Watch {
  std::function<bool(const WindowEvent&)> deliver;
  std::function<void()> mapped;
  // None until the window is shown, and again while it is hidden.
  std::optional<Geometry> last;
};

Watch& watch_of(gpointer data) { return *static_cast<Watch*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return watch_of(data).deliver(WindowEvent{Kind::close_requested}) ? TRUE : FALSE;
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  Watch& w = watch_of(data);
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int s = std::max(gtk_widget_get_scale_factor(widget), 1);
  w.last = Geometry{x * s, y * s, width * s, height * s};
  // Where the window manager really put it: moves it made before the map reached no configure handler.
  w.deliver(WindowEvent{Kind::shown, x * s, y * s});
  if (w.mapped) w.mapped();
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  watch_of(data).last.reset();
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
  Watch& w = watch_of(data);
  if (!w.last) return FALSE;
  const int s = std::max(gtk_widget_get_scale_factor(widget), 1);
  const Geometry now{e->x * s, e->y * s, e->width * s, e->height * s};
  const Geometry before = *w.last;
  w.last = now;
  if (now[0] != before[0] || now[1] != before[1]) w.deliver(WindowEvent{Kind::moved, now[0], now[1]});
  if (now[2] != before[2] || now[3] != before[3]) w.deliver(WindowEvent{Kind::resized, now[2], now[3]});
  // GTK's own handling of the new size goes on.
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) { watch_of(data).deliver(WindowEvent{Kind::scale_changed}); }

void on_destroy(GtkWidget*, gpointer data) { watch_of(data).deliver(WindowEvent{Kind::destroyed}); }

void drop_watch(gpointer data) { delete static_cast<Watch*>(data); }

}  // namespace

void watch_window_events(GtkWidget* window, std::function<bool(const WindowEvent&)> deliver, std::function<void()> mapped) {
  auto* w = new Watch{std::move(deliver), std::move(mapped), std::nullopt};
  // The window owns its watch; it goes with the window.
  g_object_set_data_full(G_OBJECT(window), "ulvane-window-watch", w, drop_watch);
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), w);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
}

}  // namespace ulvane::app
