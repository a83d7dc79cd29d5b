#include "app/gtk/x_cursor_probe.hpp"

#include <X11/Xlib.h>

namespace ulvane::app {

XCursorProbe::XCursorProbe(std::string display, std::function<std::optional<unsigned long>()> main_xid)
    : display_name_(std::move(display)), main_xid_(std::move(main_xid)) {}

XCursorProbe::~XCursorProbe() {
  if (display_) XCloseDisplay(display_);
}

bool XCursorProbe::attach() {
  if (!display_) {
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    root_ = DefaultRootWindow(display_);
  }
  if (!main_) main_ = main_xid_();
  return main_.has_value();
}

bool XCursorProbe::visible() {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, *main_, &attributes)) return false;
  return attributes.map_state == IsViewable;
}

std::optional<ScreenPoint> XCursorProbe::cursor() {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // False when the pointer is on another screen of the display: its position says nothing here.
  if (!XQueryPointer(display_, root_, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return std::nullopt;
  return ScreenPoint{root_x, root_y};
}

void allow_x_threads() { XInitThreads(); }

}  // namespace ulvane::app
