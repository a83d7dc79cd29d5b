// The desktop program on the benchmark's pages (bench/app/pages): its float.html times bridge round trips
// and reports them through ui_ready.
#include "app/gtk/app_main.hpp"

int main(int argc, char** argv) { return ulvane::app::app_main(argc, argv, {.console_to_stdout = false, .full_page_table = false}); }
