// The desktop program on the test pages of tests/fixtures/app-pages (an asset table of its own), with
// the pages' console on standard output: the window tests drive the bridge through it.
#include "app/gtk/app_main.hpp"

int main(int argc, char** argv) {
  return ulvane::app::app_main(argc, argv, {.console_to_stdout = true, .full_page_table = false});
}
