// The hit-test thread's view of window "main" and the cursor on X11, over an XCB connection of its own
// (opened on that thread; neither GDK nor Xlib is called there): "main" is visible while it is mapped (its
// map state when first seen, then its map and unmap events), the cursor is the pointer's place on the
// root window, asked for only once the pointer has moved (or a while has passed), both in the server's
// pixels, which are the physical ones. The X id of "main" is fetched once, from the main thread, and
// kept: the window lives as long as the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/hit_test.hpp"

struct xcb_connection_t;

namespace ulvane::app {

class XCursorProbe final : public CursorProbe {
 public:
  // `display` names the display GDK opened; `main_xid` asks the main thread for the X id of "main"
  // (none until it is realised). A pointer with no raw motion is asked for again after `still_refresh`.
  XCursorProbe(std::string display, std::function<std::optional<unsigned long>()> main_xid,
               std::chrono::milliseconds still_refresh);
  ~XCursorProbe() override;
  XCursorProbe(const XCursorProbe&) = delete;
  XCursorProbe& operator=(const XCursorProbe&) = delete;

  bool attach() override;
  bool visible() override;
  std::optional<ScreenPoint> cursor() override;

 private:
  void watch_raw_motion();

  std::string display_name_;
  std::function<std::optional<unsigned long>()> main_xid_;
  xcb_connection_t* connection_ = nullptr;
  unsigned long root_ = 0;
  std::optional<unsigned long> main_;
  bool viewable_ = false;
  std::chrono::milliseconds still_refresh_;
  std::uint8_t xi_opcode_ = 0;  // XInput's, once its raw motion is watched
  bool moved_ = true;
  std::chrono::steady_clock::time_point asked_{};
  std::optional<ScreenPoint> last_;
};

}  // namespace ulvane::app
