// Named places in a multi-step store operation where a test can make the process stop dead, as a
// power cut or a kill would, to prove that the next open puts the Library back in order. The
// operation hands each place's name to its crash hook; the programs pass none, and a test's hook ends
// the process at once (std::_Exit: no clean-up, no flushing) when it is handed the place it waits for.
#pragma once

#include <functional>
#include <string_view>

namespace ulvane {

using CrashHook = std::function<void(std::string_view point)>;

inline void crash_point(const CrashHook& hook, std::string_view point) {
  if (hook) hook(point);
}

}  // namespace ulvane
