/*
 * Hands the arguments to app_main and returns its result.
 */
#include "app/gtk/app_main.hpp"

int main(int argc, char** argv) { return ulvane::app::app_main(argc, argv); }
