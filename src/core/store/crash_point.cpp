/*
 * With ULVANE_TEST_HOOKS defined, ends the process when `name` equals the environment variable
 * ULVANE_CRASH_POINT; without it, does nothing.
 */
#include "core/store/crash_point.hpp"

#include <cstdlib>

namespace ulvane {

void crash_point([[maybe_unused]] std::string_view name) {
#ifdef ULVANE_TEST_HOOKS
  const char* armed = std::getenv("ULVANE_CRASH_POINT");
  if (armed != nullptr && name == armed) std::_Exit(kCrashExitCode);
#endif
}

}  // namespace ulvane
