// Named places where a test can make the process stop dead, as a power cut or a kill would, to prove
// that the next open puts the Library back in order. In test builds a point fires when the
// environment variable ULVANE_CRASH_POINT names it; it then ends the process at once (exit code 86,
// no clean-up, no flushing). In other builds it does nothing.
#pragma once

#include <string_view>

namespace ulvane {

inline constexpr int kCrashExitCode = 86;

void crash_point(std::string_view name);

}  // namespace ulvane
