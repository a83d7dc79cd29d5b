// The line a writer keeps in its Library's lock file, "pid <id>" and a line feed, and reading it back.
// A process that finds the lock taken while nobody answers on the Library's socket yet asks whether
// the holder named there still runs: a holder that runs is still opening the Library and worth waiting
// for, one that is gone (or not named yet) is not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace ulvane {

std::string lock_holder_line(pid_t pid);

// The process id the lock file of `library` names; none when the file is missing, unreadable or holds
// anything but one such line.
std::optional<pid_t> lock_holder_pid(const std::filesystem::path& library);

// True when the lock file names a process that exists.
bool lock_holder_running(const std::filesystem::path& library);

}  // namespace ulvane
