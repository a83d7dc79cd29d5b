// A StatusNotifier watcher on the session bus for the tray tests: it owns org.kde.StatusNotifierWatcher,
// takes item registrations and reports each item on standard output as one JSON line
//   {"item": {"service", "path", "id", "title", "status", "menu": [{"id", "label", "toggle"?}...]}}
// once its menu has items (up to 30 s). Commands on standard input, one a line, act as a tray host would:
//   click <label>   the menu item with that label is clicked
//   secondary       the item's secondary activation (a middle click)
//   menu            the item is reported again (ticks included)
// Each command answers one JSON line: the item, or {"error": text}. It prints "ready" when it owns
// the name. It ends when standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/base/json_text.hpp"

namespace {

using ulvane::Json;

// Parsed in main into the interface that is registered on the bus. Its two methods arrive in
// watcher_call and its three properties are read through watcher_property, so a name changed here
// must change there too.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Where an item is reached: the bus name and the object path that calls to it are addressed to.
struct Item {
  std::string service, path;
};

// Both globals are used from callbacks that the main loop runs one at a time, so they need no
// lock.
GDBusConnection* bus = nullptr;
// Holds one item: a later registration replaces the earlier one, and a timer still waiting then
// reports the new one.
std::optional<Item> item;

// std::endl flushes each line, so a test reading through a pipe gets it at once.
void say(const Json& j) {
  std::cout << ulvane::json_compact(j) << std::endl;
}

// Tries the key as a string, then as an object path, because g_variant_lookup fails on a type
// mismatch and the item's Menu property may be a path. The "&" formats lend a pointer into the
// dictionary, so the text is copied before the caller releases it. A missing key or another type
// gives nullopt.
std::optional<std::string> string_of(GVariant* dict, const char* key) {
  const char* s = nullptr;
  if (g_variant_lookup(dict, key, "&s", &s)) return std::string(s);
  if (g_variant_lookup(dict, key, "&o", &s)) return std::string(s);
  return std::nullopt;
}

// The item's menu entries, in order, from its dbusmenu layout (ignoring separators).
void collect_menu(GVariant* node, Json& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" formats hand out new references to the properties and children, released at the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // Id 0 is the layout's root, which is no entry itself; only its children are walked.
  if (id != 0) {
    auto label = string_of(props, "label");
    auto type = string_of(props, "type");
    if (label && type.value_or("") != "separator") {
      Json e = {{"id", id}, {"label", *label}};
      gint32 toggle = 0;
      // Only state 1 counts as ticked; 0 or -1 gives false, and an entry without the property gets
      // no "toggle" key.
      if (g_variant_lookup(props, "toggle-state", "i", &toggle)) e["toggle"] = toggle == 1;
      out.push_back(e);
    }
  }
  GVariantIter it;
  g_variant_iter_init(&it, children);
  while (GVariant* child = g_variant_iter_next_value(&it)) {
    // Each child of an "av" array is boxed in a variant and must be unwrapped to reach its
    // (ia{sv}av) node. Submenu entries land in the same flat list, right after their parent.
    GVariant* inner = g_variant_get_variant(child);
    collect_menu(inner, out);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// Blocks for up to 10 s, and the main loop handles nothing else meanwhile. A floating args is
// consumed by the call. The caller must unref a non-null result; on null, error holds the reason,
// which is also the case when the reply doesn't match reply_type. A null reply_type accepts any
// reply.
GVariant* call(const std::string& service, const std::string& path, const char* iface, const char* method, GVariant* args,
               const char* reply_type, std::string& error) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            10000, nullptr, &e);
  if (!r) {
    error = e ? e->message : "no answer";
    if (e) g_error_free(e);
  }
  return r;
}

// The item's properties and menu; none when they cannot be read.
std::optional<Json> describe(std::string& error) {
  if (!item) {
    error = "no item registered";
    return std::nullopt;
  }
  GVariant* all = call(item->service, item->path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})", error);
  if (!all) return std::nullopt;
  GVariant* props = g_variant_get_child_value(all, 0);
  Json j = {{"service", item->service}, {"path", item->path}};
  for (const char* key : {"Id", "Title", "Status", "Menu"}) {
    std::string name(key);
    name[0] = static_cast<char>(std::tolower(name[0]));
    j[name] = string_of(props, key) ? Json(*string_of(props, key)) : Json(nullptr);
  }
  g_variant_unref(props);
  g_variant_unref(all);
  Json menu = Json::array();
  // "menu" first holds the object path and is overwritten by the entries below, so the path is
  // kept under its own key for GetLayout and for clicks.
  j["menu_path"] = j["menu"];
  if (j["menu_path"].is_string()) {
    const char* names[] = {"label", "type", "toggle-state", nullptr};
    // Asks from parent 0 with depth -1, meaning all levels, and only for the properties that
    // collect_menu reads. The reply is a revision followed by the root node, hence child 1.
    GVariant* layout = call(item->service, j["menu_path"].get<std::string>(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))", error);
    if (!layout) return std::nullopt;
    GVariant* root = g_variant_get_child_value(layout, 1);
    collect_menu(root, menu);
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  j["menu"] = menu;
  return j;
}

// Reports the item once its menu is there, trying for up to 30 s.
gboolean report_when_ready(gpointer data) {
  auto* tries = static_cast<int*>(data);
  std::string error;
  auto j = describe(error);
  if (j && !(*j)["menu"].empty()) {
    say({{"item", *j}});
    delete tries;
    return G_SOURCE_REMOVE;
  }
  if (++*tries >= 300) {
    say({{"error", j ? std::string("the item's menu stayed empty") : error}});
    delete tries;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void watcher_call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    // An item names itself by its object path (its bus name is the sender) or by a bus name.
    std::string a(arg ? arg : "");
    // For example, "/org/app/Item" sent by ":1.42" becomes {":1.42", "/org/app/Item"}, while
    // "org.app.Tray" becomes {"org.app.Tray", "/StatusNotifierItem"}.
    item = a.starts_with("/") ? Item{sender, a} : Item{a, "/StatusNotifierItem"};
    // Answered before anything is asked of the item: one that registers with a blocking call can't
    // serve GetAll until it has this reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string registered = item->service + item->path;
    g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", registered.c_str()), nullptr);
    g_timeout_add(100, report_when_ready, new int(0));
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    if (item) g_variant_builder_add(&b, "s", (item->service + item->path).c_str());
    return g_variant_builder_end(&b);
  }
  // True without any host having registered, since this program plays the host itself.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  // ProtocolVersion is the one declared property left.
  return g_variant_new_int32(0);
}

// Answers exactly one line per command: a success returns from its branch, and everything else
// falls through to the error at the end.
void command(const std::string& line) {
  std::string error;
  if (line == "menu") {
    if (auto j = describe(error)) return say({{"item", *j}});
  } else if (line == "secondary") {
    if (item) {
      GVariant* r = call(item->service, item->path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                         g_variant_new("(ii)", 0, 0), nullptr, error);
      if (r) {
        g_variant_unref(r);
        return say({{"ok", true}});
      }
    } else {
      error = "no item registered";
    }
  } else if (line.starts_with("click ")) {
    std::string label = line.substr(6);
    if (auto j = describe(error)) {
      // Set in advance for the case that no label matches; a failing Event call replaces it with
      // its own message.
      error = "no menu item " + label;
      for (const auto& e : (*j)["menu"]) {
        // The first entry with the label is clicked, even if others share it. Entries exist only
        // when menu_path is a string, so reading it as one below can't throw.
        if (e["label"] != label) continue;
        GVariant* r = call(item->service, (*j)["menu_path"].get<std::string>(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", e["id"].get<gint32>(), "clicked", g_variant_new_int32(0), 0u), nullptr,
                           error);
        if (!r) break;
        g_variant_unref(r);
        return say({{"ok", true}});
      }
    }
  } else {
    error = "unknown command " + line;
  }
  say({{"error", error}});
}

gboolean stdin_ready(GIOChannel* ch, GIOCondition, gpointer loop) {
  gchar* text = nullptr;
  gsize len = 0;
  GIOStatus s = g_io_channel_read_line(ch, &text, &len, nullptr, nullptr);
  // Closing standard input is how a test stops the program: quitting the loop lets main return 0.
  if (s == G_IO_STATUS_EOF || s == G_IO_STATUS_ERROR) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  std::string line(text ? text : "");
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) command(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* e = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::cerr << "sni_watcher: no session bus: " << (e ? e->message : "") << "\n";
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {watcher_call, watcher_property, nullptr, {}};
  // Registered before the name is requested, so an item that calls as soon as the name appears
  // finds the object there.
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr, &e)) {
    std::cerr << "sni_watcher: " << e->message << "\n";
    return 1;
  }
  // Flag 4 is D-Bus's "do not queue": if another watcher has the name, the request is answered at
  // once instead of waiting in line.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
  // Stays 0 when the call itself fails, so the one check below covers both a failed call and a
  // name already taken.
  guint32 answer = 0;
  if (r) {
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
  }
  // 1: the primary owner.
  if (answer != 1) {
    std::cerr << "sni_watcher: couldn't own org.kde.StatusNotifierWatcher\n";
    return 1;
  }
  // Passes through say as a JSON string, so the line carries its quotes.
  say("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), stdin_ready, loop);
  g_main_loop_run(loop);
  return 0;
}
