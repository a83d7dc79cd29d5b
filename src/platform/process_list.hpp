// Counting this user's running processes by the base name of their program file: a walk of /proc that
// starts no child process, so it can run on a thread that must stay responsive.
#pragma once

#include <cstdint>
#include <string_view>

namespace ulvane::platform {

// Processes of our effective user whose program file has the base name `name`; a program file that was
// replaced or deleted since it started still counts. 0 when /proc cannot be read.
std::uint64_t count_own_processes_named(std::string_view name);

}  // namespace ulvane::platform
