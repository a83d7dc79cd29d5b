// Starting a program that outlives us: its own session, /dev/null for its standard streams, no
// descriptor of ours, default signal handling. Started directly (no shell, no PATH search).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace ulvane::platform {

// `program` with `args` after it (argv[0] is the program's path). A program that cannot be executed
// (missing, not executable, not a valid program file) is an error here, not a started child.
std::expected<pid_t, std::error_code> start_detached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args);

}  // namespace ulvane::platform
