#include "app/gtk/x_cursor_probe.hpp"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace ulvane::app {

namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

XCursorProbe::XCursorProbe(std::string display, std::function<std::optional<unsigned long>()> main_xid,
                           std::chrono::milliseconds still_refresh)
    : display_name_(std::move(display)), main_xid_(std::move(main_xid)), still_refresh_(still_refresh) {}

XCursorProbe::~XCursorProbe() {
  if (connection_) xcb_disconnect(connection_);
}

bool XCursorProbe::attach() {
  if (!connection_) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return false;
    }
    connection_ = c;
    root_ = it.data->root;
    watch_raw_motion();
  }
  if (!main_) {
    main_ = main_xid_();
    if (!main_) return false;
    // The map state follows "main"'s map and unmap events on this connection, so that a cycle makes one round
    // trip (the pointer's). Selected before the first look, so that no change falls between them.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const auto window = static_cast<xcb_window_t>(*main_);
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    viewable_ = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  return true;
}

void XCursorProbe::watch_raw_motion() {
  // XInput 2's raw motion reaches every client that asks for it on the root window, whichever window the pointer is
  // over and during grabs; without it the pointer is asked for every cycle.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection_, &xcb_input_id);
  if (!ext || !ext->present) return;
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 0), nullptr));
  if (!version || version->major_version < 2) return;
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
  xcb_input_xi_select_events(connection_, static_cast<xcb_window_t>(root_), 1, &mask.head);
  xi_opcode_ = ext->major_opcode;
}

bool XCursorProbe::visible() {
  if (xcb_connection_has_error(connection_)) return false;
  // Reads what the server has sent without waiting for it: "main"'s map and unmap, the pointer's raw motion.
  while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(connection_)}) {
    switch (e->response_type & 0x7f) {
      case XCB_GE_GENERIC:
        if (reinterpret_cast<xcb_ge_generic_event_t*>(e.get())->extension == xi_opcode_) moved_ = true;
        break;
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<xcb_map_notify_event_t*>(e.get())->window == *main_) viewable_ = true;
        break;
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<xcb_unmap_notify_event_t*>(e.get())->window == *main_) viewable_ = false;
        break;
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(e.get())->window == *main_) viewable_ = false;
        break;
      default:
        break;
    }
  }
  return viewable_;
}

std::optional<ScreenPoint> XCursorProbe::cursor() {
  // A pointer that has not moved is where it was; it is still asked for now and then, since a warp moves it without
  // any motion of the device.
  const auto now = std::chrono::steady_clock::now();
  if (xi_opcode_ && !moved_ && now - asked_ < still_refresh_) return last_;
  moved_ = false;
  asked_ = now;
  Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  // Not on the same screen: the pointer is on another screen of the display and its position says nothing here.
  if (!p || !p->same_screen) return last_ = std::nullopt;
  return last_ = ScreenPoint{p->root_x, p->root_y};
}

}  // namespace ulvane::app
