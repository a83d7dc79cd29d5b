// The floor the desktop program is measured against: a bare GTK window with one WebKitGTK view on the
// same page scheme (the same embedded table, policy and all) and a script-message handler that answers
// every message with the message itself. The first message prints how long it took from the start of
// main(); a `ui_ready` message prints its `tab`; either ends the program, as the flag asks:
//   bare_webview [--until first|ui_ready]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/gtk/bridge.hpp"
#include "app/gtk/gtk_windows.hpp"
#include "core/base/json_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point started;
bool until_first = true;

gboolean received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (until_first) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("{\"ms_to_first_message\": %lld}\n", static_cast<long long>(ms));
    std::fflush(stdout);
    std::_Exit(0);
  }
  char* text = jsc_value_to_json(value, 0);
  auto message = ulvane::Json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (message.is_object() && message.value("cmd", "") == "ui_ready") {
    std::printf("%s\n", message["args"].value("tab", "").c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  started = Clock::now();
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--until") == 0) until_first = std::strcmp(argv[i + 1], "ui_ready") != 0;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) return 1;
  static auto pages = ulvane::app::page_assets();
  WebKitWebContext* web = webkit_web_context_new();
  ulvane::app::register_page_scheme(web, &pages);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, ulvane::app::kBridgeHandler.data(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(ulvane::app::kBridgeHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(received), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 128);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (std::string(ulvane::app::kPageOrigin) + "float.html").c_str());
  gtk_main();
  return 0;
}
