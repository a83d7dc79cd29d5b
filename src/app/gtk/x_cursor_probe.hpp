// The hit-test thread's view of window "main" and the cursor on X11, over a display connection of its
// own (XOpenDisplay on that thread; GDK is never called there): "main" is visible while its map state
// is viewable (XGetWindowAttributes), the cursor is XQueryPointer on the root window, both in the
// server's pixels, which are the physical ones. The X id of "main" is fetched once, from the main
// thread, and kept: the window lives as long as the program.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/hit_test.hpp"

struct _XDisplay;

namespace ulvane::app {

class XCursorProbe final : public CursorProbe {
 public:
  // `display` names the display GDK opened; `main_xid` asks the main thread for the X id of "main"
  // (none until it is realised).
  XCursorProbe(std::string display, std::function<std::optional<unsigned long>()> main_xid);
  ~XCursorProbe() override;
  XCursorProbe(const XCursorProbe&) = delete;
  XCursorProbe& operator=(const XCursorProbe&) = delete;

  bool attach() override;
  bool visible() override;
  std::optional<ScreenPoint> cursor() override;

 private:
  std::string display_name_;
  std::function<std::optional<unsigned long>()> main_xid_;
  _XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  std::optional<unsigned long> main_;
};

// Lets Xlib serve the hit-test thread's connection beside GDK's: called before GTK opens the display.
void allow_x_threads();

}  // namespace ulvane::app
