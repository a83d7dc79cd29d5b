// A window for the click-through tests, lying below the floating button: it covers the screen, prints
// "ready <id>" once it is shown and "click <x> <y>" (root pixels) for each button press it gets. On
// standard input it answers "shape <window id>" with "shape <bounding rectangles> <input rectangles>"
// of that window, as a second client of the display sees them.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int rectangles(Display* d, Window w, int kind) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

// A window that went away answers -1 rather than ending the program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "click_target: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                                 BlackPixel(d, screen), WhitePixel(d, screen));
  XStoreName(d, w, "click target");
  XSelectInput(d, w, ButtonPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  XFlush(d);
  std::string input;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) std::printf("ready %lu\n", w);
      if (e.type == ButtonPress) std::printf("click %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
      std::fflush(stdout);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, 1000) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return 0;
      input.append(buf, static_cast<size_t>(n));
      for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (line.rfind("shape ", 0) != 0) continue;
        Window other = std::strtoul(line.c_str() + 6, nullptr, 0);
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, other, &a)) std::printf("shape -1 -1\n");
        else std::printf("shape %d %d\n", rectangles(d, other, ShapeBounding), rectangles(d, other, ShapeInput));
        std::fflush(stdout);
      }
    }
  }
}
