/*
 * Builds one GTK menu from the shared item table and hangs it on the tray the desktop offers: an
 * app indicator if the session bus has a watcher at that moment, else a status icon. The menu and
 * the picture are made before the choice, since both branches use them. Picks from the menu reach
 * the shell through item_activated in both cases, while the two status icon handlers serve the
 * XEmbed branch alone. The tray object and the item data are kept for the whole run, because GTK
 * callbacks hold plain pointers to them.
 */
#include "app/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "app/gtk/embedded_assets.hpp"
#include "app/window_icons.hpp"
#include "platform/local_socket.hpp"

namespace ulvane::app {

namespace {

struct GtkTray final : Tray {
  Shell* shell = nullptr;
  TrayHost host = TrayHost::xembed;
  GtkWidget* menu = nullptr;
  GtkWidget* pin = nullptr;
  // True just while set_pin_checked runs. GTK emits "activate" from inside
  // gtk_check_menu_item_set_active when the tick changes, so item_activated sees the flag and does
  // not report the change to the shell as a pick.
  bool setting_pin = false;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;

  void set_pin_checked(bool on) override {
    setting_pin = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(pin), on);
    setting_pin = false;
  }
};

struct ItemData {
  GtkTray* tray;
  std::string_view id;
};

void item_activated(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  // The tick set by the program itself is no click.
  if (d->tray->setting_pin) return;
  on_tray_menu(*d->tray->shell, *d->tray, d->id);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean status_icon_released(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* tray = static_cast<GtkTray*>(data);
  // GDK numbers the left button 1 and the middle one 2; any other number counts as right here.
  TrayButton button = event->button == 1 ? TrayButton::left : event->button == 2 ? TrayButton::middle : TrayButton::right;
  if (event->type == GDK_BUTTON_RELEASE && tray_click_toggles(TrayHost::xembed, button, true)) toggle_float_window(*tray->shell);
  return FALSE;
}

void status_icon_menu(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* tray = static_cast<GtkTray*>(data);
  // The button press that asked for the menu lets it take the pointer and keyboard.
  GdkEvent* trigger = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), trigger);
  // gtk_get_current_event hands out a copy, or null when no event is being handled, so the copy is
  // freed here.
  if (trigger) gdk_event_free(trigger);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// Both bus calls block the caller, the second for at most 2000 ms. No bus, an error or a timeout
// all read as no watcher, which sends build_gtk_tray to the XEmbed icon.
bool status_notifier_watched() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  bool owned = false;
  if (answer) {
    gboolean b = FALSE;
    // g_variant_get writes a gboolean, which is wider than bool, so the value goes through b
    // first.
    g_variant_get(answer, "(b)", &b);
    owned = b;
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return owned;
}

std::expected<Tray*, std::string> build_gtk_tray(Shell& shell, std::string_view tooltip, bool pinned) {
  auto* tray = new GtkTray;  // lives for the run
  tray->shell = &shell;
  tray->menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& item : kTrayItems) {
    std::string text(item.text);
    GtkWidget* w = item.check ? gtk_check_menu_item_new_with_label(text.c_str()) : gtk_menu_item_new_with_label(text.c_str());
    if (item.check) {
      tray->pin = w;
      // Set before "activate" is connected, so the starting tick does not reach item_activated.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), pinned);
    }
    if (item.id == "show") show_item = w;
    auto* data = new ItemData{tray, item.id};  // lives for the run, as the menu does
    g_signal_connect(w, "activate", G_CALLBACK(item_activated), data);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }
  gtk_widget_show_all(tray->menu);

  double scale = shell.windows.scale_factor(kMainWindow).value_or(1.0);
  std::string picture = "medallion-" + std::to_string(tray_icon_pixels(scale)) + ".png";
  auto png = asset_bytes(icon_assets(), picture);
  if (!png) return std::unexpected("the tray picture " + picture + " is missing");

  if (status_notifier_watched()) {
    tray->host = TrayHost::status_notifier;
    // The item names its picture by file; it lies in this user's own checked folder.
    auto folder = platform::user_socket_folder();
    if (!folder) return std::unexpected(folder.error());
    auto dir = *folder / "ulvane-icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The unnamed stream closes at the end of this statement, so the writing is over before the
    // indicator is told to look for "ulvane-tray" in that folder.
    std::ofstream(dir / "ulvane-tray.png", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    tray->indicator = app_indicator_new_with_path(std::string(kTrayId).c_str(), "ulvane-tray",
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    if (!tray->indicator) return std::unexpected(std::string("couldn't build the tray icon"));
    app_indicator_set_title(tray->indicator, std::string(tooltip).c_str());
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    app_indicator_set_secondary_activate_target(tray->indicator, show_item);
    // An indicator starts passive, which a host may hide, so it is made active last, with its
    // title and menu in place.
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
  }

  // With no free function the stream neither copies nor owns the bytes. png outlives it, and the
  // pixbuf holds its own decoded pixels.
  GInputStream* in = g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr);
  GdkPixbuf* pix = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (!pix) return std::unexpected("the tray picture " + picture + " does not decode");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray->status_icon = gtk_status_icon_new_from_pixbuf(pix);
  gtk_status_icon_set_tooltip_text(tray->status_icon, std::string(tooltip).c_str());
  gtk_status_icon_set_title(tray->status_icon, std::string(tooltip).c_str());
  // Not named: a name only sets the class of the icon's window, and GTK sets it by making that window
  // again, which an XEmbed tray can map once more than GDK counts (a Gdk-CRITICAL at start).
  g_signal_connect(tray->status_icon, "button-release-event", G_CALLBACK(status_icon_released), tray);
  g_signal_connect(tray->status_icon, "popup-menu", G_CALLBACK(status_icon_menu), tray);
  gtk_status_icon_set_visible(tray->status_icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pix);
  return tray;
}

}  // namespace ulvane::app
