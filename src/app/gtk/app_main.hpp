// The desktop program from its command line to its main loop: the options read before anything
// touches the display (exit 2), the Library or demo settled (exit 1), the app core, the UI state and
// the log, the embedded tables checked (exit 101), then GTK on X11 only (no display: exit 1), the
// window system, the setup hook inside the loop, and the loop until an exit ends the process.
#pragma once

namespace ulvane::app {

struct AppMainOptions {
  // Test pages print their console to standard output.
  bool console_to_stdout = false;
  // The page table holds the real pages with their pictures and font; a test table holds pages only.
  bool full_page_table = true;
};

int app_main(int argc, char** argv, AppMainOptions options = {});

}  // namespace ulvane::app
